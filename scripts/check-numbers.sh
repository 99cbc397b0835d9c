#!/usr/bin/env bash
# Fails when a source file of the server or its tools converts numbers
# through the C library's locale: Qt puts the process into the user's
# locale, where "2.25" reads as 2 and a float writes as "2,25". Use
# src/platform/Numbers.h instead (std::from_chars / std::to_chars).
# Usage: check-numbers.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
found=0
conversions='\b(strtod|strtof|strtold|atof|atoi|atol|atoll|stod|stof|stold|stoi|stol|stoll|stoul|stoull|sscanf|fscanf|vsscanf)[[:space:]]*\('
formats='\bv?s(n)?printf[[:space:]]*\(.*%[-+ #0-9.*]*[fFeEgGaA]'
for pattern in "$conversions" "$formats"; do
  if grep -rnE --include='*.cpp' --include='*.h' "$pattern" src tools; then found=1; fi
done
if [ "$found" -ne 0 ]; then
  echo "Locale-dependent number conversions above; use Numbers.h." >&2
  exit 1
fi
