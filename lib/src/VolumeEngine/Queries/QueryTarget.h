#pragma once

// The layer mask a query reads, and the opacity table it compares with:
// shared by the visible-voxel and statistics queries.

#include "VolumeEngine/Queries/ZqVoxelQueries.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <cstdint>

struct QueryTarget
{
    ZqLayer *layer = nullptr;
    int32_t slot = -1;
    ZqVolume *volume = nullptr;

    ZqLayerMask *mask() const { return layer->masks[slot]; }

    // 6 for a bad layer, 2 for a layer without volume, 6 for an absent mask
    // id.
    ZqResult find(const ZqRenderer *renderer, int32_t i, int32_t id)
    {
        layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
        if (!layer)
            return ZQ_BAD_VALUE;
        volume = layer->volume;
        if (!volume)
            return ZQ_INVALID_STATE;
        slot = zqFindLayerMaskSlot(layer, id);
        return slot < 0 ? ZQ_BAD_VALUE : ZQ_OK;
    }
};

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
