#!/usr/bin/env bash
# Holds the backend's includes to its layers. Lowest first, each layer may
# include only the layers listed for it (and its own folder):
#
#   base        errors, text, URLs, randomness, JSON, the launcher log
#   platform    operating-system services; handed the paths they work on
#   host        what the window shell offers everyone (an interface)
#   bridge      bound-method tables and the page's request/answer protocol
#   state       configuration, install layout, token store, appearance
#   service     the HTTPS exchange with the service, sign-in, account, device
#   release     downloads, manifests, client and runtime installs, self-update
#   session     post-login flow, game launch, the client's IPC bridge
#   diagnostics crash files, logs, support
#   staff       the staff tools
#   music       Spotify
#   shell       entry, App, router, asset handler, window/, webshell/
#
# Also: GTK, GDK, WebKit and the tray and notification libraries only in
# shell/window/ and platform/linux/; the programs under tools/ never include
# the shell. Prints one line per broken rule and exits 1 when there is any.
#
#   tools/check-layers.sh [ROOT]      (default: the checkout this script is in)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A allowed=(
  [version]="base"
  [base]=""
  [platform]="base"
  [host]="base"
  [bridge]="base"
  [state]="base platform"
  [service]="base platform host bridge state"
  [release]="base platform host bridge state service"
  [session]="base platform host bridge state service release"
  [diagnostics]="base platform host bridge state service release"
  [staff]="base platform host bridge state service"
  [music]="base platform host bridge state service"
  [shell]="base platform host bridge state service release session diagnostics staff music"
)
# The generated build settings header ("halvo/build_settings.hpp") may be
# read by any layer.
always_allowed="halvo"
toolkit='^(gtk|gdk|webkit2|webkit|JavaScriptCore|libayatana-appindicator[^/]*|libnotify)/'

broken=0
report() {
  echo "layers: $1"
  broken=1
}

while IFS= read -r file; do
  rel=${file#backend/}
  layer=${rel%%/*}
  if [[ ! -v allowed[$layer] ]]; then
    report "$file: backend/$layer/ is no known layer (add it to tools/check-layers.sh)"
    continue
  fi
  toolkit_ok=0
  [[ $rel == shell/window/* || $rel == platform/linux/* ]] && toolkit_ok=1
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == */* ]] || continue  # a neighbour in the same folder
      top=${target%%/*}
      [[ $top == "$layer" || $top == "$always_allowed" ]] && continue
      if [[ " ${allowed[$layer]} " != *" $top "* ]]; then
        if [[ -n ${allowed[$layer]} ]]; then
          report "$file includes \"$target\": $layer may include only ${allowed[$layer]// /, }"
        else
          report "$file includes \"$target\": $layer includes no other layer"
        fi
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      target=${BASH_REMATCH[1]}
      if ((!toolkit_ok)) && [[ $target =~ $toolkit ]]; then
        report "$file includes <$target>: toolkit headers belong in shell/window/ and platform/linux/ only"
      fi
    fi
  done <"$file"
done < <(find backend -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)

while IFS= read -r file; do
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(shell/[^\"]+)\" ]]; then
      report "$file includes \"${BASH_REMATCH[1]}\": the tools share small libraries, never the shell"
    fi
  done <"$file"
done < <(find tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)

if ((broken)); then
  echo "layers: FAILED"
  exit 1
fi
echo "layers: ok ($(find backend -type f \( -name '*.cpp' -o -name '*.hpp' \) | wc -l) backend files)"
