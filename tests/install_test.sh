#!/usr/bin/env bash
# Installs the build into a fresh temporary prefix with cmake --install, then builds hello_module.c the way a
# user of the installed library does, with pkg-config, and runs it.
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 cc=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(dirname "$(find "$prefix" -name quovex.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs quovex)
echo "pkg-config --cflags --libs quovex: $flags"
# shellcheck disable=SC2086 # the flags are words
"$cc" -o "$prefix/hello_module" "$source/tools/hello_module.c" $flags
LD_LIBRARY_PATH=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir quovex) "$prefix/hello_module"
