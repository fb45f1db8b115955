# Shared by scripts/demo, scripts/bench and scripts/test: the tool and its two
# companion programs alone, built without the tests (so without GoogleTest) in
# a build folder of its own, and brought up to date on every run, so that a
# stale binary is never used. Sourced, not run.
# shellcheck shell=bash disable=SC2034 # tool, status_tool and sudoers_tool are for the caller

# The packages build_tool needs.
BUILD_PACKAGES=(cmake g++ make nlohmann-json3-dev)

# Builds the tool, the status program and the sudoers writer in the folder
# ${TOOL_BUILD_DIR:-build-tool}, configured with the CMake arguments "$@" too
# (scripts/test gives -DCGROUP2ORVANE_WERROR=ON), and sets tool, status_tool
# and sudoers_tool to their absolute paths. The arguments are optional: the
# demo and the bench give none.
# shellcheck disable=SC2120
build_tool() {
  local dir=${TOOL_BUILD_DIR:-build-tool}
  # GoogleTest is put out of reach, so that a build without the tests is
  # shown to need none. Warnings are errors only where asked for: the folder
  # is shared, and its cache would keep the last run's choice.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCGROUP2ORVANE_WERROR=OFF "$@" >/dev/null
  cmake --build "$dir" -j2 --target cgroup2orvane cgroup2orvane-status cgroup2orvane-sudoers \
    >/dev/null
  tool=$(realpath "$dir/cgroup2orvane")
  status_tool=$(realpath "$dir/cgroup2orvane-status")
  sudoers_tool=$(realpath "$dir/cgroup2orvane-sudoers")
}
