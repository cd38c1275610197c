#!/usr/bin/env bash
# Every document of the folder is credited in its README (source repository,
# path and license), and every line of the README names a document that is there.
#   corpus_test.sh CORPUS_DIR
set -u
dir=$1
readme=$dir/README.md
fail=0
[[ -f $readme ]] || { echo "FAIL: no $readme"; exit 1; }
n=0
for f in "$dir"/*; do
  name=${f##*/}
  [[ $name == README.md ]] && continue
  n=$((n + 1))
  line=$(grep -F "| $name |" "$readme" | head -1)
  if [[ -z $line ]]; then echo "FAIL: $name has no line in README.md"; fail=1; continue; fi
  IFS='|' read -r _ file repo path license _ <<<"$line"
  for v in "$repo" "$path" "$license"; do
    if [[ -z ${v// /} ]]; then echo "FAIL: $name: source, path or license missing"; fail=1; fi
  done
done
while IFS='|' read -r _ file _; do
  file=${file// /}
  [[ -z $file || $file == File || $file == ---* ]] && continue
  [[ -f $dir/$file ]] || { echo "FAIL: README.md names $file, which is not in the folder"; fail=1; }
done < <(grep '^| ' "$readme")
((n > 0)) || { echo "FAIL: no documents in $dir"; fail=1; }
((fail == 0)) && echo "ok: $n documents, each credited"
exit $fail
