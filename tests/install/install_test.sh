#!/usr/bin/env bash
# The install, only ever into folders of the test's own: cmake --install into a staging folder
# (DESTDIR) against install.sh --print's plan, the desktop entry validated, and the Debian
# package built with CPack, listed, and its postinst read for the order of its steps.
# Never install.sh without --print, never dpkg -i, never a file capability.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- install.sh --print: the steps in order, the owners, and nothing done ---
plan="$work/plan.txt"
"$src/scripts/install.sh" --print --build-dir "$build" --prefix "$work/prefix" >"$plan"
[ -e "$work/prefix" ] && fail "install.sh --print made $work/prefix"
setter="$work/prefix/libexec/gpsclock/gpsclock-setclock"
steps=$(sed -n 's/^+ //p' "$plan")
expected_steps="cmake --install $build --prefix $work/prefix
groupadd --system --force gpsclock
chown root:gpsclock $setter
chmod 0750 $setter
setcap cap_sys_time+ep $setter"
[ "$steps" = "$expected_steps" ] || fail "install.sh steps:
$steps
expected:
$expected_steps"
grep -qF 'usermod -aG gpsclock,dialout "$USER"' "$plan" || fail "no usermod line in the plan"
grep -q 'log out and in again' "$plan" || fail "the plan does not say to log in again"
# mode owner path, relative to the prefix.
sed -n "s|^  \([0-7]*\) \([a-z:]*\) $work/prefix/|\1 \2 |p" "$plan" | sort -k3 >"$work/planned.txt"
awk '$2 != ($3 ~ /gpsclock-setclock$/ ? "root:gpsclock" : "root:root") { exit 1 }' \
  "$work/planned.txt" || fail "owners in the plan: $(cat "$work/planned.txt")"
[ "$(wc -l <"$work/planned.txt")" -ge 10 ] || fail "the plan lists too few files"

# --- cmake --install into a staging folder ---
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >"$work/install.log"
root="$stage/usr/local"
(cd "$root" && find . -type f -printf '%#m %P\n' | sort -k2) >"$work/installed.txt"
awk '{ print $1, $3 }' "$work/planned.txt" | sort -k2 >"$work/planned-modes.txt"
diff -u "$work/planned-modes.txt" "$work/installed.txt" ||
  fail "installed files and modes differ from the plan (- plan, + installed)"
[ -z "$(find "$root" -type l -o -type p -o -type s)" ] || fail "links or sockets installed"
for tool in gpsclock gpsclock-decode gpsclock-sim; do
  [ -x "$root/bin/$tool" ] || fail "bin/$tool not installed"
done
[ -e "$root/libexec/gpsclock/gpsclock-setclock-print" ] && fail "the printing setter installed"
if command -v getcap >/dev/null && [ -n "$(getcap "$root/libexec/gpsclock/gpsclock-setclock")" ]; then
  fail "the staged setter carries a file capability"
fi
"$root/libexec/gpsclock/gpsclock-setclock" --version | grep -q '^gpsclock-setclock ' ||
  fail "the staged setter does not answer --version"

desktop="$root/share/applications/gpsclock.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx 'Exec=gpsclock --state-dir' "$desktop" || fail "the desktop entry's Exec"
grep -qx 'Icon=gpsclock' "$desktop" || fail "the desktop entry's Icon"
grep -q 'Copyright (c) 2026 the gpsclock authors' "$root/share/doc/gpsclock/LICENSE" ||
  fail "the licence's copyright line"
cmp -s "$src/LICENSE" "$root/share/doc/gpsclock/LICENSE" || fail "LICENSE differs from the root's"
for page in man1/gpsclock.1 man1/gpsclock-decode.1 man1/gpsclock-sim.1 man8/gpsclock-setclock.8; do
  gzip -dc "$root/share/man/$page.gz" | head -n 1 | grep -q '^\.TH ' || fail "$page.gz is no man page"
  gzip -dc "$root/share/man/$page.gz" | cmp -s - "$src/data/man/${page#man?/}" ||
    fail "$page.gz is not data/man/${page#man?/}"
done

# --- the Debian package ---
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/gpsclock_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  fail "no .deb built"
else
  dpkg-deb -c "$deb" >"$work/contents.txt"
  # mode owner path, as in the plan, under /usr: the licence becomes the package's copyright
  # file, and the package adds its changelog and lintian's overrides.
  awk '$1 ~ /^-/ { print $1, $2, $6 }' "$work/contents.txt" | sort -k3 >"$work/deb-files.txt"
  { grep -v ' share/doc/gpsclock/LICENSE$' "$work/planned.txt"
    printf '%s\n' "0644 root:root share/doc/gpsclock/copyright" \
      "0644 root:root share/doc/gpsclock/changelog.gz" \
      "0644 root:root share/lintian/overrides/gpsclock"
  } >"$work/deb-planned.txt"
  while read -r mode owner path; do
    case $mode in
      0755) perms=-rwxr-xr-x ;; 0750) perms=-rwxr-x--- ;; 0644) perms=-rw-r--r-- ;;
      *) perms=unknown ;;
    esac
    # install() cannot set the group; the postinst gives the setter to gpsclock.
    grep -qx -- "$perms root/root ./usr/$path" "$work/deb-files.txt" ||
      fail "the package lacks $perms root/root ./usr/$path"
  done <"$work/deb-planned.txt"
  [ "$(wc -l <"$work/deb-files.txt")" -eq "$(wc -l <"$work/deb-planned.txt")" ] ||
    fail "the package holds other files: $(cat "$work/deb-files.txt")"
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libcap2-bin adduser; do
    grep -qw "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
  done
  dpkg-deb -e "$deb" "$work/control"
  for script in prerm postrm; do
    [ -x "$work/control/$script" ] && sh -n "$work/control/$script" ||
      fail "no executable $script that parses"
  done
  # The group goes only on purge, and only when nothing of it is left.
  grep -q '"$1" = purge' "$work/control/postrm" || fail "postrm acts on more than purge"
  grep -q -- '-group gpsclock' "$work/control/postrm" || fail "postrm looks for no file of the group"
  postinst="$work/control/postinst"
  [ -x "$postinst" ] || fail "no executable postinst"
  sh -n "$postinst" || fail "postinst does not parse"
  line() { grep -n -- "$1" "$postinst" | head -n 1 | cut -d: -f1; }
  target=/usr/libexec/gpsclock/gpsclock-setclock
  grep -qx "setter=$target" "$postinst" || fail "postinst names another setter"
  a=$(line 'addgroup --system gpsclock'); g=$(line 'chgrp gpsclock "$setter"')
  m=$(line 'chmod 0750 "$setter"'); c=$(line 'setcap cap_sys_time+ep "$setter"')
  if [ -z "$a" ] || [ -z "$g" ] || [ -z "$m" ] || [ -z "$c" ] ||
     ! [ "$a" -lt "$g" ] || ! [ "$g" -lt "$m" ] || ! [ "$m" -lt "$c" ]; then
    fail "postinst order addgroup $a, chgrp $g, chmod $m, setcap $c"
  fi
  # Nothing after setcap may change the owner, group or mode (it would clear the capability).
  tail -n "+$((c + 1))" "$postinst" | grep -Eq '\b(chown|chgrp|chmod)\b' &&
    fail "postinst changes owner, group or mode after setcap"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install: staged files, plan, desktop entry and package as expected"
