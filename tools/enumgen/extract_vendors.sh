#!/usr/bin/env bash
# Writes vendors.tsv: the BACnet vendor identifiers 0 to 879 and their
# registered names, as the public register is printed by Wireshark's
# "tshark -G values" (field bacapp.vendor_identifier). Identifiers the
# register holds back ("Reserved for ASHRAE") or has not named yet ("TBA")
# carry no vendor name and are left out.
set -euo pipefail
cd "$(dirname "$0")"
tshark -G values 2>/dev/null |
  awk -F'\t' '$1 == "V" && $2 == "bacapp.vendor_identifier" && $3 <= 879 &&
              $4 != "Reserved for ASHRAE" && $4 != "TBA" { print $3 "\t" $4 }' |
  sort -n > vendors.tsv
