# Sourced by update.sh and check_complete.sh: prints, one a line and relative
# to the top of the tree, every C++ source and header a program is built
# from, so a text marked Tr("...") anywhere a user can meet it is gathered,
# including in a folder or header added later. Tests, benchmarks, the local
# stand-in service and build trees are left out: a user never reads them.
program_sources() {
  (cd "$1" && find . \( -path ./tests -o -path ./bench -o -path ./tools -o -path './build*' -o -name '.*' ! -name . \) -prune \
     -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort)
}
