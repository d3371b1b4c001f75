#!/usr/bin/env bash
# `cmake --install` into a DESTDIR: exactly the files in installed_files.txt land under the
# prefix, the metainfo, desktop entry and icons fit together as a software centre reads them,
# every bitmap icon has the size its folder names, and the installed manual page renders.
# Usage: install_tree.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
root="$work/root$prefix"
[ -d "$root" ] || fail "nothing was installed under DESTDIR$prefix"

# Everything lands under DESTDIR and under the prefix, nothing more and nothing less.
(cd "$work/root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort) >"$work/found"
sed "s|^|$prefix/|" "$here/installed_files.txt" | LC_ALL=C sort >"$work/expected"
diff -u "$work/expected" "$work/found" || fail "the installed files differ from installed_files.txt"

[ -x "$root/bin/vizor" ] || fail "bin/vizor is not executable"
# The installed files, as a software centre finds them: one metainfo, named after its id, and
# the desktop entry and icons its id names.
metainfos=("$root"/share/metainfo/*.metainfo.xml)
[ ${#metainfos[@]} -eq 1 ] && [ -f "${metainfos[0]}" ] || fail "no single metainfo file installed"
id=$(basename "${metainfos[0]}" .metainfo.xml)
"$here/validate.sh" metainfo "${metainfos[0]}" >/dev/null
"$here/validate.sh" desktop "$root/share/applications/$id.desktop" >/dev/null
grep -qxF "<id>$id</id>" <(sed 's/^ *//' "${metainfos[0]}") || fail "the metainfo's id is not $id"
grep -qxF "<launchable type=\"desktop-id\">$id.desktop</launchable>" <(sed 's/^ *//' "${metainfos[0]}") ||
  fail "the metainfo does not launch $id.desktop"
grep -qxF "Icon=$id" "$root/share/applications/$id.desktop" || fail "the desktop entry's icon is not $id"
out=$(appstreamcli validate-tree --no-net "$root" 2>&1) ||
  fail "appstreamcli validate-tree:"$'\n'"$out"
# validate-tree indents its findings.
findings=$(grep -E '^ *[EWIP]: ' <<<"$out" || true)
[ -z "$findings" ] || fail "appstreamcli validate-tree has findings:"$'\n'"$out"

for icon in "$root"/share/icons/hicolor/*x*/apps/"$id".png; do
  folder=${icon%/apps/"$id".png}
  want=${folder##*/}
  got=$(identify -format '%wx%h' "$icon")
  [ "$got" = "$want" ] || fail "$icon is $got, not $want"
done

page=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/vizor.1.gz" 2>"$work/man.err") ||
  fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns:"$'\n'"$(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
  grep -q "^$section\$" <<<"$page" || fail "the manual page has no $section section"
done
echo "install tree under $prefix: OK"
