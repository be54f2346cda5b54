#pragma once

// The opacity table a query compares with.

#include "VolumeEngine/Queries/ZqVoxelQueries.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

// A caller's value table moved into stored-value space for one query, or the
// mask's own opacities when the caller gives none.
class StoredValueTable
{
public:
    StoredValueTable(const ZqVolume *volume, const float *table, const ZqLayerMask *mask)
        : m_copy(zqShiftValueTable(volume, table))
        , m_caller(m_copy ? m_copy : table)
        , m_table(m_caller ? m_caller : (mask ? mask->opacity : nullptr))
    {
    }
    ~StoredValueTable() { zqFree(m_copy); }
    StoredValueTable(const StoredValueTable &) = delete;
    StoredValueTable &operator=(const StoredValueTable &) = delete;

    // The table in use.
    const float *table() const { return m_table; }
    // The caller's table in stored-value space, null when it gave none.
    const float *shifted() const { return m_caller; }

private:
    float *m_copy;
    const float *m_caller;
    const float *m_table;
};
