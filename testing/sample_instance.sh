#!/bin/bash
# A sample server instance, the same for the tests, the demo and the
# benchmarks: this shell with COUNT children that sleep ("sleep", the default)
# or burn a whole CPU each ("burn"). Run it in the folder for its files:
# "kids" lists the children, and "instance.pid" the shell's own pid, written
# last, in one write, once every child runs.
#   usage: sample_instance.sh COUNT [sleep|burn]
count=$1
kind=${2:-sleep}
kids=""
for _ in $(seq "$count"); do
  if [ "$kind" = burn ]; then
    bash -c 'while :; do :; done' &
  else
    sleep 600 &
  fi
  kids="$kids $!"
done
# Builtins only from here: no passing child may show up among the instance's.
echo "${kids# }" >kids
echo $$ >instance.pid
wait
