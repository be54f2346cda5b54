#pragma once

// A volume model over a software engine volume built from 16-bit voxel
// values, for the volume tools' tests.

#include "Imaging/3D/VolumeModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

class EngineVolumeModel : public Tessal::VolumeModel
{
public:
    // Values x fastest, then y, then z; CT-like range with value offset 1.
    EngineVolumeModel(int x, int y, int z, const std::vector<std::int16_t> &values, double spacing = 1.0,
                      ZqThreadPool *pool = nullptr)
    {
        m_meta.xsize = x;
        m_meta.ysize = y;
        m_meta.zsize = z;
        m_meta.voxelType = ZQ_VOXEL_INT16;
        for (double &s : m_meta.spacing)
            s = spacing;
        ZqVolume *volume = zqCreateVolumeBuilder();
        EXPECT_EQ(zqSetVolumeValueOffset(volume, 1), ZQ_OK);
        EXPECT_EQ(zqSetVolumeValueRange(volume, -1024, 3071), ZQ_OK);
        EXPECT_EQ(zqSetVolumeGrid(volume, x, y, z, spacing, spacing, spacing), ZQ_OK);
        zqSetVolumeThreadPool(volume, pool);
        EXPECT_EQ(zqCreateVolumeStorage(volume, 0, 0), ZQ_OK);
        for (int k = 0; k < z; ++k)
            EXPECT_EQ(zqAddVolumeSlice(volume, values.data() + size_t(k) * x * y, ZQ_VOXEL_INT16), ZQ_OK);
        m_volume = QSharedPointer<ZqVolume>(volume, zqFreeVolume);
    }

    Tessal::VolumeMetaData metaData() const override
    {
        ++calls;
        return m_meta;
    }
    QSharedPointer<ZqVolume> sharedVolume() const override
    {
        ++calls;
        return m_volume;
    }

    // The model lets go of its volume; other holders keep it.
    void release() { m_volume.reset(); }

    // Calls of metaData and sharedVolume.
    mutable std::atomic<int> calls{0};

private:
    Tessal::VolumeMetaData m_meta;
    QSharedPointer<ZqVolume> m_volume;
};
