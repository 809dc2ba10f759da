#!/usr/bin/env bash
# Every #include "folder/file" of the tree must point down the layers or within its own folder:
# never up and never sideways between catalogue/ and scene/, nor between ui/ and tools/.
# Usage: scripts/check_layers.sh [source-root]
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

# The one list of what each folder may include, lowest layer first. tests/, bench/ and fuzz/
# stand outside the layers and may include any of them.
declare -A allowed=(
  [core]="core"
  [catalogue]="core catalogue"
  [scene]="core scene"
  [session]="core catalogue scene session"
  [ui]="core catalogue scene session ui"
  [tools]="core catalogue scene session tools"
  [app]="core catalogue scene session ui tools app"
)
layers="core catalogue scene session ui tools app"

checked=0
bad=0
for folder in $layers; do
  [ -d "$folder" ] || continue
  while IFS= read -r file; do
    while IFS=: read -r line target; do
      checked=$((checked + 1))
      dir="${target%%/*}"
      # An include without a folder is a header beside the file (or a system one).
      [ "$dir" = "$target" ] && continue
      case " $layers " in *" $dir "*) ;; *)
        echo "$file:$line: includes \"$target\" from no known folder"; bad=$((bad + 1)); continue ;;
      esac
      case " ${allowed[$folder]} " in *" $dir "*) ;; *)
        echo "$file:$line: $folder/ may not include \"$target\" (allowed: ${allowed[$folder]})"
        bad=$((bad + 1)) ;;
      esac
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

echo "layers: $checked includes checked, $bad pointing the wrong way"
[ "$bad" -eq 0 ]
