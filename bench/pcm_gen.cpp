// Writes PCM-like test data for the bench: 16-bit signed samples, low byte
// first, made of a few sines of slowly drifting loudness plus noise, the
// kind of input the wide coder is meant for. Deterministic, so that every
// run of the bench codes the same bytes.
//
//   pcm_gen BYTES > file
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BYTES > file\n", argv[0]);
        return 1;
    }
    const long long bytes = std::atoll(argv[1]);
    const double pi = 3.14159265358979323846;
    const double rate = 44100.0;
    const double freq[] = {220.0, 331.0, 1187.0, 3520.0};
    const double amp[] = {6000.0, 3500.0, 1500.0, 400.0};
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    auto uniform = [&seed] {  // xorshift64*, in [0, 1)
        seed ^= seed >> 12;
        seed ^= seed << 25;
        seed ^= seed >> 27;
        return double((seed * 0x2545f4914f6cdd1du) >> 11) / 9007199254740992.0;
    };
    std::vector<unsigned char> buf;
    buf.reserve(1 << 16);
    for (long long i = 0; 2 * i < bytes; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * pi * 0.05 * t);
        double v = 0;
        for (int k = 0; k < 4; ++k) v += amp[k] * swell * std::sin(2 * pi * freq[k] * t + k);
        v += 300.0 * (uniform() + uniform() + uniform() - 1.5);  // roughly normal noise
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        const auto s = std::uint16_t(std::int16_t(std::lround(v)));
        buf.push_back(static_cast<unsigned char>(s & 0xff));
        if (2 * i + 1 < bytes) buf.push_back(static_cast<unsigned char>(s >> 8));
        if (buf.size() >= (1 << 16) - 2) {
            std::fwrite(buf.data(), 1, buf.size(), stdout);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
