#!/usr/bin/env bash
# Installs and removes the Debian package in a throwaway root, never on this machine: the
# root is made and used as the root of a user namespace whose ids are unused ones, where
# the setter's file capability grants nothing over this machine's clock, and deleted at the
# end. The root holds only the userland the maintainer scripts need (copied from this
# machine's packages) and a dpkg database of its own; no time service (chrony, ntp, ntpsec,
# systemd-timesyncd) is ever put there, a policy-rc.d refuses every start, and the setter is
# looked at with getcap only, never run. It checks the files and their modes, the group, the
# desktop entry, that purging keeps the group while a file of it is left, and that removal
# leaves nothing behind.
#   scripts/package-check.sh [PACKAGE.deb]     (default: build/gpsclock_*.deb, made if missing)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/scripts/package-check.sh"

# The tools the maintainer scripts run, and dpkg's own (it wants ldconfig and
# start-stop-daemon in the root): the packages that hold them and their libraries are copied.
tools=(sh chgrp chmod chown stat rm ls cat getent addgroup adduser groupadd groupdel delgroup
  setcap getcap find perl ldconfig start-stop-daemon dpkg)
never=(chrony ntp ntpsec systemd-timesyncd openntpd)

inside() {  # the user namespace's root: work folder, package
  local work=$1 deb=$2 root=$1/root
  local failures=0
  export HOME=$work
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  in_root() { PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" "$@"; }

  echo "== the throwaway root $root (uid $(id -u) in here is uid $(awk '{print $2}' /proc/self/uid_map) outside)"
  mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,tmp,var/lib/dpkg/info,var/lib/dpkg/updates,var/lib/dpkg/triggers,var/log,var/tmp,run}
  for link in bin sbin lib lib64; do ln -s "usr/$link" "$root/$link"; done
  chmod 1777 "$root/tmp" "$root/var/tmp"

  # The packages behind the tools and their libraries, from this machine's database.
  local files=() pkgs
  for tool in "${tools[@]}"; do
    files+=("$(PATH=/usr/sbin:/usr/bin command -v "$tool" || echo "/usr/sbin/$tool")")
  done
  mapfile -t libs < <(ldd "${files[@]}" 2>/dev/null | awk '/=> \// { print $3 } /^\t\/lib/ { print $1 }' | sort -u)
  # dpkg knows a file by the path its package gives, with /usr or (merged /usr) without.
  pkgs=$( { for f in "${files[@]}" "${libs[@]}"; do f=$(readlink -f "$f");
      dpkg -S "$f" 2>/dev/null || dpkg -S "${f#/usr}" 2>/dev/null || true; done; } | cut -d: -f1 | tr ', ' '\n\n' | sort -u | grep .)
  pkgs=$(printf '%s\n' $pkgs dash coreutils findutils sed grep libcap2-bin perl-base adduser \
    passwd libc-bin | sort -u)
  for p in "${never[@]}"; do
    if grep -qx "$p" <<<"$pkgs"; then echo "package-check: $p would go into the root" >&2; exit 1; fi
  done
  echo "== copied from this machine's packages: $(echo $pkgs)"
  for p in $pkgs; do
    dpkg -L "$p" | while read -r f; do
      [ -f "$f" ] && [ ! -L "$f" ] || [ -L "$f" ] || continue
      case $f in /etc/*|/usr/share/doc/*|/usr/share/man/*|/usr/share/locale/*) continue ;; esac
      dest="$root${f#/usr}"; case $f in /usr/*) dest="$root$f" ;; esac
      mkdir -p "$(dirname "$dest")"
      cp -a "$f" "$dest" 2>/dev/null || true
    done
  done
  # What the scripts read in /etc: users and groups as this machine has them, shadow files
  # without any password, adduser's and login's settings.
  cp /etc/passwd /etc/group /etc/adduser.conf /etc/login.defs /etc/nsswitch.conf "$root/etc/"
  awk -F: '{ print $1 ":*:19000:0:99999:7:::" }' /etc/passwd >"$root/etc/shadow"
  awk -F: '{ print $1 ":*::" }' /etc/group >"$root/etc/gshadow"
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  printf '#!/bin/sh\n# No service starts in this root.\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"

  # The root's dpkg database: the copied packages, and the package's other dependencies
  # listed as installed (their files are not needed: nothing in the root runs the programs).
  local deps
  deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep . | sort -u)
  : >"$root/var/lib/dpkg/status"
  for p in $(printf '%s\n' $pkgs $deps | sort -u); do
    if grep -qx "$p" <(printf '%s\n' "${never[@]}"); then continue; fi
    dpkg-query -s "$p" | grep -v '^Conffiles:\|^ /etc' >>"$root/var/lib/dpkg/status"
    echo >>"$root/var/lib/dpkg/status"
    if grep -qx "$p" <<<"$pkgs"; then
      dpkg -L "$p" >"$root/var/lib/dpkg/info/$p.list"
    else
      : >"$root/var/lib/dpkg/info/$p.list"
    fi
  done
  : >"$root/var/lib/dpkg/available"
  # The maintainer scripts write to /dev/null: this machine's, bound in this mount namespace.
  mkdir -p "$root/dev"
  : >"$root/dev/null"
  mount --bind /dev/null "$root/dev/null"
  # and find, in the postrm, learns the file system types from /proc.
  mkdir -p "$root/proc"
  mount --rbind /proc "$root/proc"
  local dpkg_root=(dpkg --root="$root" --log=/dev/null)
  # dpkg brings the new database to its current form (multiarch names) before the snapshot.
  "${dpkg_root[@]}" --configure --pending
  # No time service in the root: not in its database, and none of the files this machine's
  # copy of one holds (systemd-timesyncd is installed here).
  for p in "${never[@]}"; do
    grep -qx "Package: $p" "$root/var/lib/dpkg/status" && fail "$p is in the root's database"
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ]; then
      while read -r f; do
        [ -d "$f" ] || [ ! -e "$root$f" ] || fail "$root$f, of $p, is in the root"
      done < <(dpkg -L "$p")
    fi
  done
  echo "== no time service in the root: ${never[*]} absent from its database and its files"
  (cd "$root" && find . -path ./proc -prune -o -printf '%M %u:%g %p\n' | sort -k3) >"$work/before.txt"
  cp "$root/etc/group" "$work/group.before"

  echo "== dpkg --root $root -i $(basename "$deb")"
  PATH=/usr/sbin:/usr/bin:/sbin:/bin "${dpkg_root[@]}" -i "$deb" || fail "dpkg -i"
  echo "== installed"
  in_root dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' gpsclock
  local setter=/usr/libexec/gpsclock/gpsclock-setclock
  while read -r mode owner path; do
    got=$(in_root stat -c '%a %U:%G' "$path" 2>/dev/null || echo "missing -")
    printf '  %-4s %-14s %s\n' "${got% *}" "${got#* }" "$path"
    [ "$got" = "$mode $owner" ] || fail "$path is $got, not $mode $owner"
  done <<FILES
755 root:root /usr/bin/gpsclock
755 root:root /usr/bin/gpsclock-decode
755 root:root /usr/bin/gpsclock-sim
750 root:gpsclock $setter
644 root:root /usr/share/applications/gpsclock.desktop
644 root:root /usr/share/icons/hicolor/64x64/apps/gpsclock.png
644 root:root /usr/share/man/man1/gpsclock.1.gz
644 root:root /usr/share/man/man1/gpsclock-decode.1.gz
644 root:root /usr/share/man/man1/gpsclock-sim.1.gz
644 root:root /usr/share/man/man8/gpsclock-setclock.8.gz
644 root:root /usr/share/doc/gpsclock/copyright
644 root:root /usr/share/doc/gpsclock/changelog.gz
644 root:root /usr/share/lintian/overrides/gpsclock
FILES
  echo "  group: $(in_root getent group gpsclock || echo none)"
  in_root getent group gpsclock >/dev/null || fail "no group gpsclock"
  # Looked at only: the setter is never run.
  caps=$(in_root getcap "$setter" || true)
  echo "  getcap: $caps"
  grep -q 'cap_sys_time=ep' <<<"$caps" || fail "the setter has no cap_sys_time+ep"
  desktop-file-validate "$root/usr/share/applications/gpsclock.desktop" &&
    echo "  desktop-file-validate: clean" || fail "desktop-file-validate"
  grep -qx 'Exec=gpsclock --state-dir' "$root/usr/share/applications/gpsclock.desktop" ||
    fail "the desktop entry's Exec"

  echo "== dpkg --remove gpsclock (the group stays for a reinstall)"
  "${dpkg_root[@]}" --remove gpsclock || fail "dpkg --remove"
  [ ! -e "$root$setter" ] && [ ! -e "$root/usr/bin/gpsclock" ] || fail "files left after remove"
  in_root getent group gpsclock >/dev/null && echo "  group kept: yes" || fail "remove took the group"

  echo "== a file of the group left: purge keeps the group"
  : >"$root/var/tmp/kept"
  in_root chgrp gpsclock /var/tmp/kept
  "${dpkg_root[@]}" --purge gpsclock || fail "dpkg --purge"
  in_root getent group gpsclock >/dev/null && echo "  group kept: yes" ||
    fail "purge took the group while a file of it was left"
  rm "$root/var/tmp/kept"

  echo "== reinstalled, then purged with no file of the group left"
  "${dpkg_root[@]}" -i "$deb" >/dev/null || fail "dpkg -i again"
  "${dpkg_root[@]}" --purge gpsclock || fail "dpkg --purge"
  in_root getent group gpsclock >/dev/null && fail "purge kept the group" || echo "  group gone: yes"

  echo "== what the root holds now against before the install"
  (cd "$root" && find . -path ./proc -prune -o -printf '%M %u:%g %p\n' | sort -k3) >"$work/after.txt"
  # dpkg's own bookkeeping (status, its backup, the lock files) and what the group tools keep
  # (their backups /etc/group- ..., the lock files /etc/.pwd.lock and /run/adduser, which every
  # system that ever added a user has) are the only changes allowed.
  local left
  left=$(diff "$work/before.txt" "$work/after.txt" | grep '^[<>]' |
    grep -Ev ' \./var/lib/dpkg/(status-old|lock|lock-frontend|triggers/Lock|triggers/Unincorp)$| \./etc/(group|gshadow|passwd|shadow)-$| \./etc/\.pwd\.lock$| \./run/adduser$' || true)
  if [ -n "$left" ]; then
    fail "the root differs after the purge:"; echo "$left"
  else
    echo "  nothing left behind (dpkg's bookkeeping aside)"
  fi
  cmp -s "$work/group.before" "$root/etc/group" && echo "  /etc/group as before" ||
    fail "/etc/group differs: $(diff "$work/group.before" "$root/etc/group")"

  if [ "$failures" -ne 0 ]; then
    echo "package-check: $failures failure(s)"
    return 1
  fi
  echo "package-check: install, remove and purge as expected"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit
fi

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls "$repo"/build/gpsclock_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$repo/build" && cpack -G DEB >/dev/null)
    deb=$(ls "$repo"/build/gpsclock_*.deb | head -n 1)
  fi
fi
deb=$(readlink -f "$deb")
if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root: it maps a range of unused ids into a user namespace" >&2
  exit 1
fi
# The namespace's root and its other ids are these ids out here, which no user holds: a
# file capability set in there is tied to it and grants nothing outside.
base=1000000
span=65536
work=$(mktemp -d /tmp/gpsclock-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/"
chown -R "$base:$base" "$work"
# A child unshares a user and mount namespace, its parent maps the ids into it, and the child
# becomes the namespace's root before it runs the checks: mapped before any exec, so that it
# keeps its rights in there. Without CAP_SYS_TIME in any set, out here or in there.
status=0
capsh --drop=cap_sys_time -- -c 'exec /usr/bin/python3 - "$@"' _ "$base" "$span" "$self" \
  "$work" "$work/$(basename "$deb")" <<'PY' || status=$?
import ctypes, os, sys
base, span, script, work, deb = sys.argv[1:]
CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
libc = ctypes.CDLL(None, use_errno=True)
to_parent, to_child = os.pipe(), os.pipe()
pid = os.fork()
if pid == 0:
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        sys.exit("package-check: unshare: " + os.strerror(ctypes.get_errno()))
    os.write(to_parent[1], b"u")
    os.read(to_child[0], 1)
    os.setgroups([])
    os.setresgid(0, 0, 0)
    os.setresuid(0, 0, 0)
    os.execv(script, [script, "--inside", work, deb])
os.read(to_parent[0], 1)
for name in ("uid_map", "gid_map"):
    with open(f"/proc/{pid}/{name}", "w") as f:
        f.write(f"0 {base} {span}\n")
os.write(to_child[1], b"m")
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
rm -rf "$work"
[ ! -e "$work" ] && echo "package-check: the throwaway root is deleted"
exit "$status"
