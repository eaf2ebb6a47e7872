#!/bin/sh
# The driver's folders, bottom to top: a file includes only from its own
# layer or one below it, and the pure core (codecs, parsers, store, lists,
# text routines) includes nothing but itself. Prints each violation; exits 1
# when there is any.
#   usage: scripts/check_layers.sh [SRC_DIR]
src=${1:-$(dirname "$0")/../src}

LAYERS="util platform state codec modem sms driver abi"
PURE="util codec"

rank() {
  i=0
  for l in $LAYERS; do
    [ "$l" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}
is_pure() { case " $PURE " in *" $1 "*) return 0 ;; esac; return 1; }

bad=0
for f in $(cd "$src" && find . -name '*.h' -o -name '*.cpp' | sed 's@^\./@@' | sort); do
  from=${f%%/*}
  rf=$(rank "$from")
  if [ "$rf" -lt 0 ]; then
    echo "$f: folder '$from' is in no layer of: $LAYERS"
    bad=1
    continue
  fi
  for inc in $(sed -n 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*@\1@p' "$src/$f"); do
    to=${inc%%/*}
    rt=$(rank "$to")
    if [ "$rt" -lt 0 ]; then
      echo "$f: includes \"$inc\", which is in no layer"
      bad=1
    elif [ "$rt" -gt "$rf" ]; then
      echo "$f: includes \"$inc\": $from must not reach up to $to"
      bad=1
    elif is_pure "$from" && ! is_pure "$to"; then
      echo "$f: includes \"$inc\": the pure core ($PURE) includes only itself"
      bad=1
    fi
  done
  # The pure core leaves threads, sockets and the OS to the platform layer.
  if is_pure "$from" && grep -En '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows|pthread|unistd|thread|mutex|condition_variable|time|sys/[^>]*)\.?h?>' "$src/$f"; then
    echo "$f: the pure core includes an OS or thread header"
    bad=1
  fi
done
[ $bad = 0 ] && echo "layers: every include runs down ($LAYERS; pure: $PURE)"
exit $bad
