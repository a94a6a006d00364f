#!/bin/sh
# The program's logic includes no header of one operating system or desktop:
# only src/shell/linux and src/shell/windows may. Lists every offending
# include and fails when there is one.
set -eu
cd "$1/src"
deny='<(unistd|fcntl|pthread|spawn|dirent|dlfcn|poll|termios|syslog|pwd|grp|semaphore|netdb|sched)\.h>'
deny="$deny|<(sys|linux|netinet|arpa|asm|bits)/"
deny="$deny|<(windows|winsock2?|ws2tcpip|bcrypt|shlobj|shellapi|objbase|io|process|direct|wrl|wil)[./]"
deny="$deny|<(windows|winrt|WebView2)"
deny="$deny|<(glib|gio|gobject|gtk|gdk|webkit|libsoup|libnotify|pulse|sndfile|curl|dbus|X11)"
deny="$deny|<asio/(posix|windows|local)/"
found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*($deny)" . \
  | grep -vE '^\./shell/(linux|windows)/' || true)
if [ -n "$found" ]; then
  echo "platform headers outside src/shell/linux and src/shell/windows:" >&2
  echo "$found" >&2
  exit 1
fi
echo "portable includes: ok"
