#!/usr/bin/env bash
# draw_architecture.sh: renders docs/architecture.dot into docs/architecture.svg
# with graphviz (scripts/setup.sh installs it). Run after editing the .dot
# and check both files in.
set -euo pipefail
cd "$(dirname "$0")/.."
dot -Tsvg docs/architecture.dot -o docs/architecture.svg
echo "wrote docs/architecture.svg"
