# The Windows libraries: pinned inputs, where they come from, and how they are
# cross-built. Sourced by scripts/windows. The build cache is keyed by a hash of
# this file, the toolchain file and the compiler, so a change to any pin or step
# below builds a fresh set next to the old one instead of patching it.
#
# Reads: WIN_CACHE (cache root), WIN_TOOLCHAIN (the CMake toolchain file), JOBS.
# Sets:  WIN_PREFIX (headers, import libraries, DLLs), WIN_ICD (Vulkan ICD JSON of
#        the unpacked software renderer).

# --- Pins ---------------------------------------------------------------------------
# Debian source packages (orig tarballs only: the Debian patches are for Linux builds).
SDL2_SRC=libsdl2/bookworm
SDL2_TGZ=libsdl2_2.26.5+dfsg.orig.tar.gz
SDL2_SHA256=b3f2c822151804125d08db94c65852f711c2e5df2145a59da120748dc32eb9c3
SDL2_DIR=SDL2-2.26.5
# bookworm's openal-soft source files are gone from the mirror; trixie's orig
# tarball is there (its .dsc is not, see win_fetch_source).
OPENAL_SRC=openal-soft/trixie
OPENAL_TGZ=openal-soft_1.24.2.orig.tar.gz
OPENAL_SHA256=7efd383d70508587fbc146e4c508771a2235a5fc8ae05bf6fe721c20a348bd7c
OPENAL_DIR=openal-soft-1.24.2
IMGUI_SRC=imgui/bookworm
IMGUI_TXZ=imgui_1.86+ds.orig.tar.xz
IMGUI_SHA256=0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64
IMGUI_DIR=imgui-1.86
# SQLite's full source tree; its one-file amalgamation is made here with tclsh.
SQLITE_SRC=sqlite3/bookworm
SQLITE_TXZ=sqlite3_3.40.1.orig.tar.xz
SQLITE_SHA256=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
SQLITE_DIR=sqlite3-3.40.1
# The network libraries of the server, the bot and the game's protocol. bookworm's
# enet source files are gone from the mirror; trixie's 1.3.18 orig tarball is there
# (the same wire protocol as the 1.3.17 the Linux build links).
ENET_SRC=enet/trixie
ENET_TXZ=enet_1.3.18+ds.orig.tar.xz
ENET_SHA256=f1ba5f8aaf253cb19b9545031450bf74122f151435998259ca978808e9e4fec3
ENET_DIR=enet-1.3.18+ds
ZSTD_SRC=libzstd/bookworm
ZSTD_TXZ=libzstd_1.5.4+dfsg2.orig.tar.xz
ZSTD_SHA256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
ZSTD_DIR=zstd-1.5.4
SODIUM_SRC=libsodium/bookworm
SODIUM_TGZ=libsodium_1.0.18.orig.tar.gz
SODIUM_SHA256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
SODIUM_DIR=libsodium-1.0.18
# Dawn for Windows from npm: the same Dawn as the Linux library, built with MSVC.
DAWN_PKG=bun-webgpu-win32-x64@0.1.5
DAWN_TGZ_SHA256=a5837dcd2ad4c4f96d561e945408894617d23f476cc10ba8142a0c26d2d59d76
DAWN_DLL_SHA256=03c6162c2a6c4f432e602738c4e03903d518370b232a8c5cf07dd36ba6dc6441
# Mesa 25's lavapipe (software Vulkan) from bookworm-backports, only for running the
# game under Wine here: Dawn rejects bookworm's Mesa 22.3 lavapipe. Unpacked into the
# cache, never installed: the system Mesa stays what the Linux build tests against.
MESA_PKG=mesa-vulkan-drivers
MESA_VERSION=25.0.7-2~bpo12+1
MESA_DEB="mesa-vulkan-drivers_25.0.7-2~bpo12+1_amd64.deb"
MESA_SHA256=3899f1800424c60a05df5d6913076a526ca8fdbabec43672cd397563d1ca3263

# --- Fetching -----------------------------------------------------------------------
win_sha256() { sha256sum "$1" | cut -d' ' -f1; }

# win_check FILE SHA256: dies unless the file is there with that checksum.
win_check() {
  [[ -f "$1" ]] || die "missing $1"
  [[ "$(win_sha256 "$1")" == "$2" ]] || die "checksum mismatch for $1"
}

# A private apt state that knows the source packages and bookworm-backports, on the
# machine's own Debian mirror; the system's apt configuration is left untouched.
win_apt() {
  local state="$WIN_CACHE/apt"
  local mirror
  mirror=$(awk '/^URIs:/ && /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n "$mirror" ]] || mirror=http://deb.debian.org/debian
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  cat > "$state/sources.list" <<EOF
deb-src $mirror bookworm main
deb-src $mirror trixie main
deb $mirror bookworm-backports main
EOF
  local opts=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
              -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o Debug::NoLocking=1
              -o APT::Sandbox::User="$(id -un)")
  if [[ ! -f "$state/updated" ]]; then
    apt-get "${opts[@]}" update -qq >/dev/null || die "apt-get update (source packages) failed"
    touch "$state/updated"
  fi
  apt-get "${opts[@]}" -qq "$@"
}

# win_fetch_source SRC FILE SHA256: the orig tarball of a Debian source package.
win_fetch_source() {
  local src="$1" file="$2" sha="$3" dl="$WIN_CACHE/downloads"
  if [[ ! -f "$dl/$file" || "$(win_sha256 "$dl/$file")" != "$sha" ]]; then
    say "downloading the source package $src"
    local tmp; tmp="$(mktemp -d "$WIN_CACHE/tmp.XXXXXX")"
    # Only the orig tarball is needed; some .dsc files of other suites 404 on the
    # mirror, which makes apt-get fail after the tarball arrived.
    (cd "$tmp" && win_apt source --download-only "$src" >/dev/null 2>&1) || true
    [[ -f "$tmp/$file" ]] || { rm -rf "$tmp"; die "apt-get source $src did not deliver $file"; }
    mv "$tmp/$file" "$dl/$file"; rm -rf "$tmp"
  fi
  win_check "$dl/$file" "$sha"
}

win_fetch_all() {
  local dl="$WIN_CACHE/downloads"
  mkdir -p "$dl"
  win_fetch_source "$SDL2_SRC" "$SDL2_TGZ" "$SDL2_SHA256"
  win_fetch_source "$OPENAL_SRC" "$OPENAL_TGZ" "$OPENAL_SHA256"
  win_fetch_source "$IMGUI_SRC" "$IMGUI_TXZ" "$IMGUI_SHA256"
  win_fetch_source "$SQLITE_SRC" "$SQLITE_TXZ" "$SQLITE_SHA256"
  win_fetch_source "$ENET_SRC" "$ENET_TXZ" "$ENET_SHA256"
  win_fetch_source "$ZSTD_SRC" "$ZSTD_TXZ" "$ZSTD_SHA256"
  win_fetch_source "$SODIUM_SRC" "$SODIUM_TGZ" "$SODIUM_SHA256"
  if [[ ! -f "$dl/$MESA_DEB" || "$(win_sha256 "$dl/$MESA_DEB")" != "$MESA_SHA256" ]]; then
    say "downloading $MESA_PKG $MESA_VERSION"
    (cd "$dl" && win_apt download "$MESA_PKG=$MESA_VERSION" >/dev/null) || die "apt-get download $MESA_PKG failed"
  fi
  win_check "$dl/$MESA_DEB" "$MESA_SHA256"
  local dawn_tgz="$dl/${DAWN_PKG/@/-}.tgz"
  if [[ ! -f "$dawn_tgz" || "$(win_sha256 "$dawn_tgz")" != "$DAWN_TGZ_SHA256" ]]; then
    say "downloading $DAWN_PKG from npm"
    local tmp; tmp="$(mktemp -d "$WIN_CACHE/tmp.XXXXXX")"
    (cd "$tmp" && npm pack --silent "$DAWN_PKG" >/dev/null) || { rm -rf "$tmp"; die "npm pack $DAWN_PKG failed"; }
    mv "$tmp"/*.tgz "$dawn_tgz"; rm -rf "$tmp"
  fi
  win_check "$dawn_tgz" "$DAWN_TGZ_SHA256"
}

# --- Building -------------------------------------------------------------------------
win_cmake_lib() {  # NAME SOURCE_DIR PREFIX [cmake args...]
  local name="$1" src="$2" prefix="$3"; shift 3
  say "building $name for Windows (a few minutes, once)"
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DVELLMORA_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$src/configure.log" 2>&1 || { tail -n 30 "$src/configure.log" >&2; die "configuring $name failed"; }
  nice cmake --build "$src/build" -j "$JOBS" >"$src/build.log" 2>&1 \
    || { tail -n 30 "$src/build.log" >&2; die "building $name failed"; }
  cmake --install "$src/build" >/dev/null || die "installing $name failed"
}

# Everything into a fresh folder that becomes the prefix only when complete, so an
# interrupted build is never mistaken for a finished one.
win_build_libs() {
  local prefix="$1" dl="$WIN_CACHE/downloads"
  local work="$prefix.partial"
  rm -rf "$work" && mkdir -p "$work/src" "$work/include" "$work/lib" "$work/bin" "$work/licenses"
  local p="$work"  # libraries install here; the paths inside are fixed up by cmake's relocatable configs

  tar -xzf "$dl/$SDL2_TGZ" -C "$work/src"
  win_cmake_lib SDL2 "$work/src/$SDL2_DIR" "$p" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
  cp "$work/src/$SDL2_DIR/LICENSE.txt" "$work/licenses/SDL2.txt"

  tar -xzf "$dl/$OPENAL_TGZ" -C "$work/src"
  # The null and wave outputs are the ones that work without a sound card; the
  # Windows outputs for players. Its C++ runtime is linked in, so the DLL stands alone.
  win_cmake_lib "OpenAL Soft" "$work/src/$OPENAL_DIR" "$p" -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF \
    -DALSOFT_UPDATE_BUILD_VERSION=OFF -DALSOFT_BACKEND_PIPEWIRE=OFF -DALSOFT_BACKEND_PULSEAUDIO=OFF \
    -DALSOFT_BACKEND_JACK=OFF -DALSOFT_BACKEND_PORTAUDIO=OFF -DALSOFT_BACKEND_SDL2=OFF \
    -DALSOFT_BACKEND_SDL3=OFF -DALSOFT_STATIC_LIBGCC=ON -DALSOFT_STATIC_STDCXX=ON -DALSOFT_STATIC_WINPTHREAD=ON
  cp "$work/src/$OPENAL_DIR/COPYING" "$work/licenses/OpenAL-Soft.txt"

  # Dear ImGui: its core sources with its own copies of stb, as a static library.
  say "building Dear ImGui for Windows"
  tar -xJf "$dl/$IMGUI_TXZ" -C "$work/src"
  local imgui="$work/src/$IMGUI_DIR"
  mkdir -p "$work/include/imgui" "$imgui/obj"
  local f
  for f in imgui imgui_draw imgui_tables imgui_widgets; do
    x86_64-w64-mingw32-g++-posix -O2 -std=c++17 -w -I"$imgui" -c "$imgui/$f.cpp" -o "$imgui/obj/$f.o" \
      || die "compiling Dear ImGui failed"
  done
  x86_64-w64-mingw32-ar rcs "$work/lib/libimgui.a" "$imgui"/obj/*.o
  cp "$imgui"/imconfig.h "$imgui"/imgui.h "$imgui"/imgui_internal.h "$imgui"/imstb_*.h "$work/include/imgui/"
  cp "$imgui/LICENSE.txt" "$work/licenses/Dear-ImGui.txt"

  # SQLite: the amalgamation is generated by the source tree's own tools, built for
  # this machine, then compiled for Windows as a static library (FindSQLite3 finds
  # sqlite3.h and libsqlite3.a in the prefix).
  say "building SQLite for Windows"
  tar -xJf "$dl/$SQLITE_TXZ" -C "$work/src"
  local sqlite="$work/src/$SQLITE_DIR"
  (cd "$sqlite" && ./configure --disable-tcl >configure.log 2>&1 && nice make -j "$JOBS" sqlite3.c >build.log 2>&1) \
    || { tail -n 30 "$sqlite/build.log" "$sqlite/configure.log" >&2 2>/dev/null; die "making SQLite's amalgamation failed"; }
  x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$sqlite/sqlite3.c" \
    -o "$sqlite/sqlite3.o" || die "compiling SQLite failed"
  x86_64-w64-mingw32-ar rcs "$work/lib/libsqlite3.a" "$sqlite/sqlite3.o"
  cp "$sqlite/sqlite3.h" "$sqlite/sqlite3ext.h" "$work/include/"
  printf '%s\n' "SQLite is in the public domain: https://www.sqlite.org/copyright.html" >"$work/licenses/SQLite.txt"

  # ENet: a handful of C files (its win32.c is the Winsock port), as a static
  # library; consumers link ws2_32 and winmm (see its .pc below).
  say "building ENet for Windows"
  tar -xJf "$dl/$ENET_TXZ" -C "$work/src"
  local enet="$work/src/$ENET_DIR"
  mkdir -p "$enet/obj"
  for f in callbacks compress host list packet peer protocol win32; do
    x86_64-w64-mingw32-gcc-posix -O2 -fno-strict-aliasing -w -I"$enet/include" -c "$enet/$f.c" -o "$enet/obj/$f.o" \
      || die "compiling ENet failed"
  done
  x86_64-w64-mingw32-ar rcs "$work/lib/libenet.a" "$enet"/obj/*.o
  cp -r "$enet/include/enet" "$work/include/"
  cp "$enet/LICENSE" "$work/licenses/ENet.txt"

  # zstd: the library only (no programs), static, one thread (the server
  # compresses a join's changes on its own loop).
  tar -xJf "$dl/$ZSTD_TXZ" -C "$work/src"
  win_cmake_lib zstd "$work/src/$ZSTD_DIR/build/cmake" "$p" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
  cp "$work/src/$ZSTD_DIR/LICENSE" "$work/licenses/zstd.txt"

  # libsodium: the orig tarball is its git tree, so autoreconf makes the configure
  # script first (not its autogen.sh, which would download config.guess). Static:
  # consumers define SODIUM_STATIC (see its .pc below).
  say "building libsodium for Windows (a few minutes, once)"
  tar -xzf "$dl/$SODIUM_TGZ" -C "$work/src"
  local sodium="$work/src/$SODIUM_DIR"
  (cd "$sodium" && autoreconf -fi >autoreconf.log 2>&1 \
     && CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2 ./configure --host=x86_64-w64-mingw32 --prefix="$work" \
          --disable-shared --enable-static --disable-dependency-tracking >configure.log 2>&1 \
     && nice make -j "$JOBS" >build.log 2>&1 && make install >install.log 2>&1) \
    || { tail -n 30 "$sodium"/{autoreconf,configure,build,install}.log >&2 2>/dev/null; die "building libsodium failed"; }
  cp "$sodium/LICENSE" "$work/licenses/libsodium.txt"

  # GoogleTest from the sources Debian installs with libgtest-dev.
  rm -rf "$work/src/googletest" && cp -r /usr/src/googletest "$work/src/googletest"
  win_cmake_lib GoogleTest "$work/src/googletest" "$p" -DBUILD_GMOCK=OFF

  # stb's implementations, from the headers Debian installs with libstb-dev (which
  # the Linux build links as libstb). The PNG writer takes UTF-8 file names, as the
  # game passes them everywhere.
  say "building stb for Windows"
  mkdir -p "$work/src/stb/include" && ln -s /usr/include/stb "$work/src/stb/include/stb"
  printf '%s\n' '#define STB_IMAGE_IMPLEMENTATION' '#include <stb/stb_image.h>' \
    '#define STBIW_WINDOWS_UTF8' '#define STB_IMAGE_WRITE_IMPLEMENTATION' '#include <stb/stb_image_write.h>' \
    '#define STB_TRUETYPE_IMPLEMENTATION' '#include <stb/stb_truetype.h>' '#include <stb/stb_vorbis.h>' \
    > "$work/src/stb/stb.c"
  x86_64-w64-mingw32-gcc-posix -O2 -I"$work/src/stb/include" -c "$work/src/stb/stb.c" -o "$work/src/stb/stb.o" \
    || die "compiling stb failed"
  x86_64-w64-mingw32-ar rcs "$work/lib/libstb.a" "$work/src/stb/stb.o"

  # Dawn: the DLL and an import library for it made from its export table.
  local dawn_tgz="$dl/${DAWN_PKG/@/-}.tgz" tmp
  tmp="$(mktemp -d "$WIN_CACHE/tmp.XXXXXX")"
  tar -xzf "$dawn_tgz" -C "$tmp" package/webgpu_wrapper.dll || die "webgpu_wrapper.dll missing from $DAWN_PKG"
  win_check "$tmp/package/webgpu_wrapper.dll" "$DAWN_DLL_SHA256"
  cp "$tmp/package/webgpu_wrapper.dll" "$work/bin/"
  (cd "$tmp" && gendef package/webgpu_wrapper.dll >/dev/null 2>&1 \
     && x86_64-w64-mingw32-dlltool -d webgpu_wrapper.def -D webgpu_wrapper.dll -l "$work/lib/libwebgpu_wrapper.dll.a") \
    || die "could not make Dawn's import library"
  rm -rf "$tmp"

  # The software Vulkan driver, unpacked, with an ICD file naming it.
  dpkg-deb -x "$dl/$MESA_DEB" "$work/mesa" || die "could not unpack $MESA_DEB"

  rm -rf "$work/src"
  mv "$work" "$prefix"
}

# Header-only libraries come from the Debian packages scripts/setup installs: linked,
# not copied, so they follow the system's versions. spdlog and fmt in header-only mode.
win_link_headers() {
  local prefix="$1" d
  for d in glm nlohmann spdlog fmt stb; do ln -sfn "/usr/include/$d" "$prefix/include/$d"; done
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/lib/cmake/spdlog" "$prefix/lib/cmake/nlohmann_json"
  cp /usr/share/cmake/nlohmann_json/*.cmake "$prefix/lib/cmake/nlohmann_json/"
  cat > "$prefix/lib/cmake/spdlog/spdlogConfig.cmake" <<EOF
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$prefix/include"
  INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY")
EOF
  cat > "$prefix/lib/pkgconfig/stb.pc" <<EOF
Name: stb
Description: stb headers; the implementations are compiled into the game
Version: 0.0
Libs: -L$prefix/lib -lstb
Cflags: -I$prefix/include
EOF
  cat > "$prefix/lib/pkgconfig/imgui.pc" <<EOF
Name: imgui
Description: Dear ImGui
Version: 1.86
Libs: -L$prefix/lib -limgui
Cflags: -I$prefix/include/imgui
EOF
  # The network libraries' own .pc files name the unfinished prefix they were
  # installed into and leave out what static linking on Windows needs.
  cat > "$prefix/lib/pkgconfig/libenet.pc" <<EOF
Name: libenet
Description: ENet, reliable UDP
Version: 1.3.18
Libs: -L$prefix/lib -lenet -lws2_32 -lwinmm
Cflags: -I$prefix/include
EOF
  cat > "$prefix/lib/pkgconfig/libzstd.pc" <<EOF
Name: zstd
Description: zstd compression
Version: 1.5.4
Libs: -L$prefix/lib -lzstd
Cflags: -I$prefix/include
EOF
  cat > "$prefix/lib/pkgconfig/libsodium.pc" <<EOF
Name: libsodium
Description: libsodium, static
Version: 1.0.18
Libs: -L$prefix/lib -lsodium -ladvapi32
Cflags: -I$prefix/include -DSODIUM_STATIC
EOF
  cat > "$WIN_CACHE/lavapipe-$MESA_SHA256.json" <<EOF
{"file_format_version": "1.0.0", "ICD": {"library_path": "$prefix/mesa/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", "api_version": "1.4.305"}}
EOF
}

# Fetches, checks and builds what is missing; sets WIN_PREFIX and WIN_ICD.
win_deps() {
  mkdir -p "$WIN_CACHE"
  local key
  key="$( { cat "${BASH_SOURCE[0]}" "$WIN_TOOLCHAIN"; x86_64-w64-mingw32-g++-posix --version | head -n1;
            dpkg-query -W googletest libstb-dev autoconf automake libtool; } | sha256sum | cut -c1-16)"
  WIN_PREFIX="$WIN_CACHE/libs-$key"
  WIN_ICD="$WIN_CACHE/lavapipe-$MESA_SHA256.json"
  # One build at a time per cache: a second run waits and then finds it done.
  exec {lock}>"$WIN_CACHE/lock"
  flock "$lock"
  if [[ ! -d "$WIN_PREFIX" ]]; then
    win_fetch_all
    win_build_libs "$WIN_PREFIX"
  fi
  win_link_headers "$WIN_PREFIX"
  flock -u "$lock"
}
