# The Debian packages that building the program and its tests needs (the
# presets configure the tests too, so GoogleTest is among them). Sourced by
# the scripts that build.
build_packages=(g++ cmake ninja-build qt6-base-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev)
