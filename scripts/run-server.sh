#!/usr/bin/env bash
# Builds the server and runs it in the foreground from the repository folder,
# writing a default configuration on first use: SQLite database and storage
# under ./data, static documents from ./documents, HTTP port 8090.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
scripts/build.sh

mkdir -p data/storage documents
if [[ ! -f drovaneconfig.json ]]; then
    cat > drovaneconfig.json <<'JSON'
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
exec build/Server/vistrel-server "$@"
