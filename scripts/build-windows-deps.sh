#!/usr/bin/env bash
# Builds the Windows (i686) third-party libraries from Debian's source packages into DIR
# (default build-win/deps): tinyxml2, libcurl (a DLL, TLS through Schannel), GoogleTest and
# libsodium. Each is built once; a library whose stamp file exists is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$(realpath -m "${1:-build-win/deps}")
mkdir -p "$deps"/{src,include,lib,bin,lib/pkgconfig}
toolchain=$root/cmake/mingw-i686.cmake
host=i686-w64-mingw32
jobs=$(nproc)

# A private apt configuration for source packages: the deb-src twin of this machine's own
# Debian sources, with lists and cache under the build folder, so /etc/apt stays untouched.
apt_dir=$deps/apt
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -q)
fetch_source() {  # fetch_source PACKAGE: unpacks the Debian source with its patches into src/
  local pkg=$1
  if ! compgen -G "$deps/src/$pkg-[0-9]*/" >/dev/null; then
    if [ ! -f "$apt_dir/updated" ]; then
      mkdir -p "$apt_dir"/{sources,lists/partial,cache/archives/partial}
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt_dir/sources/debian.sources"
      else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt_dir/sources/debian.list"
      fi
      apt-get "${apt_opts[@]}" update >/dev/null
      touch "$apt_dir/updated"
    fi
    (cd "$deps/src" && apt-get "${apt_opts[@]}" source "$pkg" >/dev/null 2>&1)
  fi
  compgen -G "$deps/src/$pkg-[0-9]*/" | head -n1
}

stamp() { [ -f "$deps/.$1.done" ]; }
done_() { touch "$deps/.$1.done"; }

if ! stamp tinyxml2; then
  src=$(fetch_source tinyxml2)
  $host-g++-posix -O2 -c "$src/tinyxml2.cpp" -o "$deps/src/tinyxml2.o"
  rm -f "$deps/lib/libtinyxml2.a"
  $host-ar rcs "$deps/lib/libtinyxml2.a" "$deps/src/tinyxml2.o"
  cp "$src/tinyxml2.h" "$deps/include/"
  ver=$(for part in MAJOR MINOR PATCH; do
          sed -n "s/^.*TIXML2_${part}_VERSION *= *\([0-9]*\).*$/\1/p" "$src/tinyxml2.h"; done | paste -sd.)
  cat > "$deps/lib/pkgconfig/tinyxml2.pc" <<PC
prefix=$deps
Name: tinyxml2
Description: simple XML parser (static, Windows i686)
Version: $ver
Libs: -L\${prefix}/lib -ltinyxml2
Cflags: -I\${prefix}/include
PC
  done_ tinyxml2
fi

if ! stamp curl; then
  src=$(fetch_source curl)
  cmake -S "$src" -B "$deps/src/curl-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNICODE=ON \
    -DZLIB_LIBRARY_RELEASE=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
    -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" >/dev/null
  cmake --build "$deps/src/curl-build" -j"$jobs" >/dev/null
  cmake --install "$deps/src/curl-build" >/dev/null
  $host-strip "$deps/bin/libcurl.dll"
  done_ curl
fi

if ! stamp googletest; then
  if [ -f /usr/src/googletest/CMakeLists.txt ]; then
    src=/usr/src/googletest
  else
    src=$(fetch_source googletest)
  fi
  cmake -S "$src" -B "$deps/src/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$deps/src/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$deps/src/googletest-build" >/dev/null
  done_ googletest
fi

if ! stamp libsodium; then
  src=$(fetch_source libsodium)
  # The source package carries no generated configure script (Debian regenerates it).
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >/dev/null 2>&1)
  (cd "$src" && ./configure --host=$host CC=$host-gcc-posix --prefix="$deps" --disable-shared \
     --enable-static --disable-dependency-tracking --disable-pie >/dev/null &&
   make -j"$jobs" >/dev/null && make install >/dev/null)
  done_ libsodium
fi
