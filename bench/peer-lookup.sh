#!/usr/bin/env bash
# The lesson lookup as a user without the tool would write it: curl for the
# two requests, grep and sed for the extractions.
#   peer-lookup.sh HOST[:PORT] ADDRESS
# Prints the topic, lecturer and description cells (as the page has them, GBK)
# and the two media addresses; exits 1 when the frame page names no folder.
set -u
export LC_ALL=C
if [ $# -ne 2 ]; then
  echo "usage: peer-lookup.sh HOST[:PORT] ADDRESS" >&2
  exit 2
fi
host=$1
address=$2

id=$(printf '%s\n' "$address" | grep -m1 -oiP 'id=\K.+')
if [ -z "$id" ]; then
  echo "peer-lookup.sh: no lesson id in $address" >&2
  exit 1
fi

# The frame page's redirect script names the lesson folder.
folder=$(curl -s -A 'Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)' "http://$host/iframe.aspx?url=$id" |
  grep -m1 -aoiP "<script>window.location.href='\K.*(?=/.+htm';</script>\r$)")
if [ -z "$folder" ]; then
  echo "peer-lookup.sh: no lesson folder for $address" >&2
  exit 1
fi

# Cells 1, 2 and 4 of the index page are the topic, lecturer and description.
curl -s "$folder/frmleftdown.htm" | grep -aoiP '<td >\K.+(?=</td>)' |
  sed -n -e '1s/^/topic: /p' -e '2s/^/lecturer: /p' -e '4{s/^/description: /p;q}'
printf 'video: %s/000.asf\nvga: %s/Screen.vga\n' "$folder" "$folder"
