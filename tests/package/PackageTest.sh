#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a scratch root and runs
# the programs from there: the package must hold everything they need beside them.
#   PackageTest.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velta-package.XXXXXX")
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/out/w-velta_*.deb)
info=$(dpkg-deb --info "$deb")
grep -q "Depends:.*libqt6widgets6" <<<"$info" || fail "no Qt dependency declared: $info"
grep -q "Depends:.*libudev1" <<<"$info" || fail "no libudev dependency declared: $info"
grep -q "Package: w-velta" <<<"$info" || fail "package name"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q postinst || fail "no postinst note"
dpkg -x "$deb" "$scratch/root"
root=$scratch/root/usr

for f in bin/w_velta bin/velta-sim lib/w_velta/RBSER.DLL lib/w_velta/RB350.DLL \
         share/applications/w_velta.desktop share/icons/hicolor/scalable/apps/w_velta.svg \
         share/man/man1/w_velta.1.gz share/man/man1/velta-sim.1.gz \
         share/man/en/man1/w_velta.1.gz share/doc/w-velta/manual/cs.html \
         share/doc/w-velta/manual/en.html share/doc/w-velta/manual/img/main-window.png \
         share/locale/en/LC_MESSAGES/velta.mo share/locale/en/LC_MESSAGES/velta-drivers.mo; do
    [ -e "$root/$f" ] || fail "missing $f"
done
"$root/bin/velta-sim" --help >/dev/null || fail "velta-sim --help"
"$root/bin/w_velta" --version | grep -q "^W_velta 1.03 (revize " || fail "w_velta --version"
if [ -e "$root/bin/velta" ]; then
    "$root/bin/velta" --help >/dev/null || fail "velta --help"
    "$root/bin/velta" --version | grep -q "1.03" || fail "velta --version"
    [ -e "$root/share/man/man1/velta.1.gz" ] || fail "missing velta.1.gz"
    [ -e "$root/share/man/en/man1/velta.1.gz" ] || fail "missing the English velta.1.gz"
fi

# The program from the package talks to a module through the driver library beside it:
# the simulator (also from the package) on a pseudo-terminal, the program offscreen.
"$root/bin/velta-sim" --pty "$scratch/COM1" </dev/null >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
for _ in $(seq 1 200); do
    grep -q '^ready' "$scratch/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || fail "velta-sim did not start: $(cat "$scratch/sim.err")"
    sleep 0.05
done
grep -q '^ready' "$scratch/sim.out" || fail "velta-sim not ready"
if [ -e "$root/bin/velta" ]; then
    out=$(VELTA_COM1="$scratch/COM1" "$root/bin/velta" ident) || fail "velta ident: $out"
    grep -q "VELTA-AO" <<<"$out" || fail "velta ident said: $out"
    # English from the installed catalogues, also where only C.UTF-8 is generated.
    out=$(LANG=en_US.UTF-8 VELTA_COM1="$scratch/COM1" "$root/bin/velta" ident) || fail "velta ident in English: $out"
    grep -q "^Module:" <<<"$out" || fail "velta ident in English said: $out"
fi
# The window program runs from the package until it is stopped (it ends on its own only
# when a user closes it); an early exit is a failure to start.
set +e
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" VELTA_COM1="$scratch/COM1" \
    QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$root/bin/w_velta" >"$scratch/w.out" 2>&1
code=$?
set -e
[ "$code" = 124 ] || fail "w_velta from the package ended with $code: $(cat "$scratch/w.out")"
echo "package test passed: $(basename "$deb")"
