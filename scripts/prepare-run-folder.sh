#!/usr/bin/env bash
# Makes the folders the server runs from and, on first use, its default
# configuration: SQLite database and storage under ./data, static documents
# from ./documents, HTTP port 8090. The folder is the first argument, the
# repository folder by default.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The data folders hold patient data: nothing here is for other accounts.
umask 027
mkdir -p data/storage documents
if [[ ! -f drovaneconfig.json ]]; then
    # It may come to hold database passwords: readable by its owner only.
    (umask 077; cat > drovaneconfig.json) <<'JSON'
{
    "port": 8090,
    "documents": "documents",
    "storage": "data/storage",
    "database": {
        "driver": "QSQLITE",
        "name": "data/vistrel.sqlite"
    }
}
JSON
    echo "wrote drovaneconfig.json"
fi
