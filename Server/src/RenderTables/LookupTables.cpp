/*
 * Wraps Tessal's render table storage. Loading creates the storage, fills it from the file, and
 * logs the table count or the failure; releasing frees it.
 */
#include "RenderTables/LookupTables.h"

#include "Imaging/RenderTable/RenderTableStorage.h"
#include "Log/Log.h"

namespace Nimbra {

void loadLookupTables(const QString &renderConfigFilePath)
{
    Tessal::Log::info(QStringLiteral("reading lookup tables from file: %1").arg(renderConfigFilePath));
    // instance() is used right after create, so the storage exists before load.
    Tessal::RenderTableStorage::create();
    Tessal::RenderTableStorage *storage = Tessal::RenderTableStorage::instance();
    if (storage->load(renderConfigFilePath))
        Tessal::Log::info(QStringLiteral("%1 tables read").arg(storage->tableCount()));
    else
        Tessal::Log::error(QStringLiteral("failed to read lookup tables"));
}

void releaseLookupTables()
{
    Tessal::RenderTableStorage::release();
}

} // namespace Nimbra
