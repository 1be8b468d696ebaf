#!/usr/bin/env bash
# Builds the Debian package from the finished build tree (no second compile: cpack only
# stages the installed files) and checks what it ships the way a distribution would.
# Usage: package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out="$build/package-check"
rm -rf "$out"
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$out"/vantix3_*.deb)
[ -f "${debs[0]}" ] || fail "no vantix3 .deb in $out"
deb=${debs[0]}
echo "package: $(basename "$deb")"

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/vantix3 \
    ./usr/share/applications/jp.zel.vantix3.desktop \
    ./usr/share/icons/hicolor/scalable/apps/jp.zel.vantix3.svg \
    ./usr/share/man/man1/vantix3.1.gz \
    ./usr/lib/systemd/user/vantix3.service \
    ./usr/share/vantix3/vantix3-autostart.desktop \
    ./usr/share/metainfo/jp.zel.vantix3.metainfo.xml \
    ./usr/share/doc/vantix3/copyright \
    ./usr/share/doc/vantix3/README.md; do
    grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done
# Nothing is enabled or started for every user by installing the package.
! grep -Eq '\./etc/|/autostart/|\.wants/' <<<"$contents" || fail "package enables something"

depends=$(dpkg-deb --field "$deb" Depends)
echo "depends: $depends"
for lib in libqt6widgets6 libqt6svg6 libcurl4 libavformat libavcodec libswscale libavutil \
    libmosquitto1 'fonts-ipafont-gothic | fonts-noto-cjk'; do
    grep -qF "$lib" <<<"$depends" || fail "Depends lacks $lib"
done

root="$out/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/jp.zel.vantix3.desktop"
desktop-file-validate "$root/usr/share/vantix3/vantix3-autostart.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/jp.zel.vantix3.metainfo.xml"
grep -q '^Name=VANTIX ver3.11$' "$root/usr/share/applications/jp.zel.vantix3.desktop" \
    || fail "menu entry is not named VANTIX ver3.11"
# The desktop matches the station's windows (X11 window class "vantix3") to its menu entry.
for entry in usr/share/applications/jp.zel.vantix3.desktop usr/share/vantix3/vantix3-autostart.desktop; do
    grep -q '^StartupWMClass=vantix3$' "$root/$entry" || fail "$entry lacks StartupWMClass=vantix3"
done
file "$root/usr/bin/vantix3" | grep -q 'stripped$' || fail "binary is not stripped"
# The manual page renders without a warning.
warnings=$(zcat "$root/usr/share/man/man1/vantix3.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "manual page: $warnings"

help=$("$root/usr/bin/vantix3" --help) || fail "--help did not exit 0"
version=$("$root/usr/bin/vantix3" --version) || fail "--version did not exit 0"
[ "$version" = "vantix3 3.11" ] || fail "--version printed '$version'"
grep -q -- '--root' <<<"$help" || fail "--help does not explain --root"
set +e
"$root/usr/bin/vantix3" --no-such-option >/dev/null 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "an unknown option gave status $status, not 2"

if command -v lintian >/dev/null; then
    lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" \
        || fail "lintian reports errors"
    # The binary is built with Debian's hardening flags: no hardening note either. A sanitizer
    # build leaves them out (they do not mix with the sanitizers' runtime), so it is not judged.
    if ! grep -q '^VANTIX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
        notes=$(lintian -I --suppress-tags-from-file /dev/null "$deb" 2>/dev/null | grep hardening || true)
        [ -z "$notes" ] || fail "lintian: $notes"
    fi
fi
echo "package checks passed"
