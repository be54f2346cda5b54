#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, starts the
# database servers the tests use (PostgreSQL on 127.0.0.1:5433, MariaDB on
# 127.0.0.1:3307, both in temporary folders) and runs every test.
#
#   scripts/run-tests.sh                      everything, then ctest
#   scripts/run-tests.sh --with-databases CMD starts only the servers and runs CMD
#
# The tests find the servers through VISTREL_TEST_PSQL and VISTREL_TEST_MYSQL
# ("host:port:user:password"), and the PACS through VISTREL_TEST_ORTHANC
# ("host:dicom port:AE title:http port"; it holds the pydicom sample files
# listed in orthanc_samples). Servers that cannot be started leave their
# variable unset: the tests of that dialect are then skipped locally and fail
# in CI (VISTREL_CI=1).
set -euo pipefail
cd "$(dirname "$0")/.."

database_root=""
postgres_data=""
mariadb_data=""
mariadb_pid=""
orthanc_pid=""
test_password="vistrel-test-password"
start_timeout=60

run_as_postgres() {
    # PostgreSQL refuses to run as root.
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

postgres_bin() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    echo "$bin"
}

start_postgres() {
    local bin
    bin=$(postgres_bin)
    if [[ -z "$bin" || ! -x "$bin/initdb" ]]; then
        echo "PostgreSQL not found: its tests are skipped" >&2
        return 1
    fi
    postgres_data="$database_root/postgres"
    mkdir -p "$postgres_data"
    [[ $(id -u) -eq 0 ]] && chown postgres "$database_root" "$postgres_data"
    printf '%s\n' "$test_password" > "$database_root/postgres.password"
    [[ $(id -u) -eq 0 ]] && chown postgres "$database_root/postgres.password"
    if ! timeout "$start_timeout" bash -c "$(declare -f run_as_postgres); run_as_postgres '$bin/initdb' -D '$postgres_data/data' \
            -U postgres --auth=scram-sha-256 --pwfile='$database_root/postgres.password' -E UTF8 --no-locale" \
            > "$database_root/postgres-initdb.log" 2>&1; then
        echo "PostgreSQL initdb failed (see below): its tests are skipped" >&2
        tail -n 20 "$database_root/postgres-initdb.log" >&2
        return 1
    fi
    if ! run_as_postgres "$bin/pg_ctl" -D "$postgres_data/data" -l "$postgres_data/server.log" -w -t "$start_timeout" \
            -o "-p 5433 -h 127.0.0.1 -k $postgres_data" start > /dev/null; then
        echo "PostgreSQL did not start (see below): its tests are skipped" >&2
        tail -n 20 "$postgres_data/server.log" >&2 || true
        return 1
    fi
    export VISTREL_TEST_PSQL="127.0.0.1:5433:postgres:$test_password"
    echo "PostgreSQL listening on 127.0.0.1:5433"
}

stop_postgres() {
    [[ -n "$postgres_data" && -f "$postgres_data/data/postmaster.pid" ]] || return 0
    run_as_postgres "$(postgres_bin)/pg_ctl" -D "$postgres_data/data" -m fast -w -t 30 stop > /dev/null 2>&1 || true
}

start_mariadb() {
    local server installer client
    server=$(command -v mariadbd || command -v mysqld || true)
    installer=$(command -v mariadb-install-db || command -v mysql_install_db || true)
    client=$(command -v mariadb || command -v mysql || true)
    if [[ -z "$server" || -z "$installer" || -z "$client" ]]; then
        echo "MariaDB not found: its tests are skipped" >&2
        return 1
    fi
    mariadb_data="$database_root/mariadb"
    mkdir -p "$mariadb_data"
    local user_option=()
    [[ $(id -u) -eq 0 ]] && user_option=(--user=root)
    if ! timeout "$start_timeout" "$installer" --no-defaults "${user_option[@]}" --datadir="$mariadb_data/data" \
            --auth-root-authentication-method=normal --skip-test-db > "$mariadb_data/install.log" 2>&1; then
        echo "mariadb-install-db failed (see below): MariaDB tests are skipped" >&2
        tail -n 20 "$mariadb_data/install.log" >&2
        return 1
    fi
    "$server" --no-defaults "${user_option[@]}" --datadir="$mariadb_data/data" --port=3307 --bind-address=127.0.0.1 \
        --socket="$mariadb_data/mariadb.sock" --pid-file="$mariadb_data/mariadb.pid" --skip-name-resolve \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
        --log-error="$mariadb_data/server.log" > /dev/null 2>&1 &
    mariadb_pid=$!
    local waited=0
    until "$client" --no-defaults -S "$mariadb_data/mariadb.sock" -u root -e "select 1" > /dev/null 2>&1; do
        if ! kill -0 "$mariadb_pid" 2>/dev/null || (( waited >= start_timeout )); then
            echo "MariaDB did not start (see below): its tests are skipped" >&2
            tail -n 20 "$mariadb_data/server.log" >&2 || true
            stop_mariadb
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    # The tests log in over TCP as an administrator with a password.
    "$client" --no-defaults -S "$mariadb_data/mariadb.sock" -u root -e "
        CREATE USER 'vistrel_admin'@'%' IDENTIFIED BY '$test_password';
        GRANT ALL PRIVILEGES ON *.* TO 'vistrel_admin'@'%' WITH GRANT OPTION;
        FLUSH PRIVILEGES;"
    export VISTREL_TEST_MYSQL="127.0.0.1:3307:vistrel_admin:$test_password"
    echo "MariaDB listening on 127.0.0.1:3307"
}

stop_mariadb() {
    [[ -n "$mariadb_pid" ]] || return 0
    if kill -0 "$mariadb_pid" 2>/dev/null; then
        kill -TERM "$mariadb_pid" 2>/dev/null || true
        local waited=0
        while kill -0 "$mariadb_pid" 2>/dev/null && (( waited < 30 )); do
            sleep 1
            waited=$((waited + 1))
        done
        kill -KILL "$mariadb_pid" 2>/dev/null || true
    fi
    wait "$mariadb_pid" 2>/dev/null || true
    mariadb_pid=""
}

orthanc_samples=(CT_small.dcm MR_small.dcm rtstruct.dcm waveform_ecg.dcm test-SR.dcm JPEG2000.dcm)

start_orthanc() {
    local server samples
    server=$(command -v Orthanc || true)
    samples=/usr/lib/python3/dist-packages/pydicom/data/test_files
    if [[ -z "$server" || ! -d "$samples" ]]; then
        echo "Orthanc or the pydicom samples not found: the PACS tests are skipped" >&2
        return 1
    fi
    local folder="$database_root/orthanc"
    mkdir -p "$folder/storage"
    # Loopback only; any AE title may query and retrieve, C-MOVE destinations
    # are added by the tests through the REST API.
    cat > "$folder/orthanc.json" <<JSON
{
  "Name": "vistrel-test-pacs",
  "StorageDirectory": "$folder/storage",
  "IndexDirectory": "$folder/storage",
  "Plugins": [],
  "HttpServerEnabled": true,
  "HttpPort": 8043,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false,
  "DicomServerEnabled": true,
  "DicomAet": "ORTHANC",
  "DicomPort": 4343,
  "DicomCheckCalledAet": false,
  "DicomCheckModalityHost": false,
  "DicomAlwaysAllowEcho": true,
  "DicomAlwaysAllowStore": true,
  "DicomAlwaysAllowFind": true,
  "DicomAlwaysAllowGet": true,
  "DicomAlwaysAllowMove": true,
  "DicomModalitiesInDatabase": true,
  "DicomModalities": {},
  "StableAge": 1
}
JSON
    "$server" "$folder/orthanc.json" > "$folder/server.log" 2>&1 &
    orthanc_pid=$!
    local waited=0
    until curl -sf http://127.0.0.1:8043/system > /dev/null 2>&1; do
        if ! kill -0 "$orthanc_pid" 2>/dev/null || (( waited >= start_timeout )); then
            echo "Orthanc did not start (see below): the PACS tests are skipped" >&2
            tail -n 20 "$folder/server.log" >&2 || true
            stop_orthanc
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    local sample
    for sample in "${orthanc_samples[@]}"; do
        if ! curl -sf -X POST --data-binary "@$samples/$sample" http://127.0.0.1:8043/instances > /dev/null; then
            echo "Orthanc refused $sample: the PACS tests are skipped" >&2
            stop_orthanc
            return 1
        fi
    done
    export VISTREL_TEST_ORTHANC="127.0.0.1:4343:ORTHANC:8043"
    echo "Orthanc listening on 127.0.0.1:4343 (DICOM) and 127.0.0.1:8043 (HTTP)"
}

stop_orthanc() {
    [[ -n "$orthanc_pid" ]] || return 0
    kill -TERM "$orthanc_pid" 2>/dev/null || true
    local waited=0
    while kill -0 "$orthanc_pid" 2>/dev/null && (( waited < 30 )); do
        sleep 1
        waited=$((waited + 1))
    done
    kill -KILL "$orthanc_pid" 2>/dev/null || true
    wait "$orthanc_pid" 2>/dev/null || true
    orthanc_pid=""
}

stop_databases() {
    stop_orthanc
    stop_postgres
    stop_mariadb
    [[ -n "$database_root" ]] && rm -rf "$database_root"
}

start_databases() {
    database_root=$(mktemp -d /tmp/vistrel-test-databases.XXXXXX)
    chmod 755 "$database_root"
    trap stop_databases EXIT
    trap 'exit 130' INT TERM
    start_postgres || true
    start_mariadb || true
    start_orthanc || true
}

if [[ "${1:-}" == "--with-databases" ]]; then
    shift
    start_databases
    "$@"
    exit $?
fi

scripts/install-dependencies.sh --with-tests
scripts/build.sh --with-tests
start_databases
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
