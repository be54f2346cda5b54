#pragma once

// The volume render engine's public interface: plain functions prefixed zq,
// opaque records and the one enumeration of every code that crosses it.
// Each family declares its functions in a header of its own; callers include
// only this one.

#include <cstdint>

// 0 is success; see Tessal::engineErrorText for the texts.
typedef int32_t ZqResult;

enum ZqResultCode : int32_t {
    ZQ_OK = 0,
    ZQ_DEVICE_ERROR = 1,
    ZQ_INVALID_STATE = 2,
    ZQ_OUT_OF_MEMORY = 3,
    ZQ_NOT_IMPLEMENTED = 4,
    ZQ_NOT_SUPPORTED = 5,
    ZQ_BAD_VALUE = 6,
    ZQ_BAD_MATRIX = 7,
    ZQ_NO_RESULT = 8,
    ZQ_CANCELED = 9,
    ZQ_IO_ERROR = 10,
};

// The values reach the CUDA kernels and the callers unchanged.
enum ZQEnum : int32_t {
    // voxel types
    ZQ_VOXEL_INT8 = 101,
    ZQ_VOXEL_UINT8 = 102,
    ZQ_VOXEL_INT16 = 103,
    ZQ_VOXEL_UINT16 = 104,
    ZQ_VOXEL_4BYTE = 105,

    // render modes; 1005 to 1008 are also the slice modes
    ZQ_RENDER_COMPOSITE = 1001,
    ZQ_RENDER_COMPOSITE_UNSHADED = 1003,
    ZQ_RENDER_COMPOSITE_SUBSTEP = 1004,
    ZQ_RENDER_MAXIMUM = 1005,
    ZQ_RENDER_THIN = 1006,
    ZQ_RENDER_MINIMUM = 1007,
    ZQ_RENDER_AVERAGE = 1008,

    // bit operations
    ZQ_BITS_COPY = 1101,
    ZQ_BITS_SET = 1102,
    ZQ_BITS_CLEAR = 1103,
    ZQ_BITS_AND = 1104,

    // render device types
    ZQ_DEVICE_SOFTWARE = 1201,
    ZQ_DEVICE_CUDA = 1202,
    ZQ_DEVICE_OPENCL = 1203,
    ZQ_DEVICE_METAL = 1204,

    // axes
    ZQ_AXIS_X = 1311,
    ZQ_AXIS_Y = 1312,
    ZQ_AXIS_Z = 1313,

    // resampling filters; 1406 is the filtered-slice kernel, without weights
    ZQ_FILTER_BOX = 1401,
    ZQ_FILTER_LINEAR = 1402,
    ZQ_FILTER_CUBIC_BSPLINE = 1403,
    ZQ_FILTER_MITCHELL = 1404,
    ZQ_FILTER_CATMULL_ROM = 1405,
    ZQ_FILTER_SLICE_KERNEL = 1406,
    ZQ_FILTER_LANCZOS3 = 1407,

    // The renderer's own families (colour and light kinds, options, OpenGL
    // kinds, depth formats, frame size codes) join with the renderer.

    // correlation measures
    ZQ_CORRELATION_VALUES = 3101,
    ZQ_CORRELATION_GRADIENTS = 3102,

    // the global boolean option
    ZQ_GLOBAL_OPTION = 10001,
};

// Opaque records; a handle is the record's address.
struct ZqVolume;
typedef ZqVolume ZqVolumeBuilder;
struct ZqRenderer;
struct ZqMask;
struct ZqThreadPool;

// The families of functions.
#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Isosurface/ZqIsosurface.h"
#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"
#include "VolumeEngine/Curve/ZqCurve.h"
#include "VolumeEngine/Slices/ZqSlices.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Resampling/ZqResampling.h"
#include "VolumeEngine/Volumes/ZqVolumes.h"
