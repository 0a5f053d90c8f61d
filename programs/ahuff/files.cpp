/*
 * Flattens the run's names into one list for code_one, in the order given, putting the sorted
 * files below a folder in that folder's place. The suffix test that filters a walk is also the one
 * code_one applies before it adds or strips a suffix.
 */
#include "programs/ahuff/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "programs/ahuff/report.hpp"

namespace ahuff::program {

namespace fs = std::filesystem;

bool has_suffix(const std::string& name, const std::string& suffix) {
    // Something must remain once the suffix is cut: with suffix ".x", "d/a.x" passes, but ".x" and
    // "d/.x" fail.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name[name.size() - suffix.size() - 1] != '/';
}

namespace {

void walk(const settings& s, const std::string& folder, std::vector<input>& out) {
    const std::string suf = suffix(s);
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    if (ec) {
        error(folder, ec.message());
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error(folder, ec.message());
            return;
        }
        // Links are not followed: a walk codes what lies in the folder.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().string();
        // Compressing takes names without the suffix, other modes names with it.
        if ((s.run == mode::compress) != has_suffix(name, suf)) found.push_back(name);
    }
    // Directory iteration order is unspecified; sorting makes runs repeatable.
    std::sort(found.begin(), found.end());
    for (auto& n : found) out.push_back({n, true});
}

}  // namespace

std::vector<input> expand(const settings& s) {
    std::vector<input> out;
    for (const auto& name : s.inputs) {
        struct stat st;
        // A name that stat fails on stays in the list, so code_one reports the error.
        if (name != "-" && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (s.recursive)
                walk(s, name, out);
            else
                warning(name, "is a folder -- ignored (-r codes the files in it)");
            continue;
        }
        out.push_back({name, false});
    }
    return out;
}

}  // namespace ahuff::program
