# What an install holds, as lists that the install rules and the package
# tests share: a new program, manual page or public header is one more word
# here. Paths are relative to the source folder.
# The programs are targets; ahuff's is ahuff_program (the library has the
# name ahuff), installed as bin/ahuff.
set(AHUFF_PROGRAMS bytecoder widecoder condcoder ahuff_program)
set(AHUFF_MAN_PAGES docs/man/bytecoder.1 docs/man/widecoder.1 docs/man/condcoder.1 docs/man/ahuff.1)
set(AHUFF_PUBLIC_HEADERS include/ahuff/ahuff.hpp include/ahuff/ahuff.h include/ahuff/frame.hpp)
