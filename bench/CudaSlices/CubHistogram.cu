// The yardstick of the histogram bench: cub::DeviceHistogram::HistogramEven
// over the same stored values, timed with CUDA events.

#include <cub/device/device_histogram.cuh>
#include <cuda_runtime.h>

#include <cstdint>
#include <vector>

double cubHistogramMilliseconds(const uint16_t *values, size_t count, int bins, int repetitions)
{
    uint16_t *deviceValues = nullptr;
    int *counts = nullptr;
    void *scratch = nullptr;
    size_t scratchBytes = 0;
    double best = -1.0;
    if (cudaMalloc(&deviceValues, count * 2) != cudaSuccess || cudaMalloc(&counts, size_t(bins) * 4) != cudaSuccess
        || cudaMemcpy(deviceValues, values, count * 2, cudaMemcpyHostToDevice) != cudaSuccess)
        goto done;
    cub::DeviceHistogram::HistogramEven(nullptr, scratchBytes, deviceValues, counts, bins + 1, 0, bins, int(count));
    if (cudaMalloc(&scratch, scratchBytes) != cudaSuccess)
        goto done;
    for (int i = 0; i < repetitions; ++i) {
        cudaEvent_t start, stop;
        cudaEventCreate(&start);
        cudaEventCreate(&stop);
        cudaEventRecord(start);
        cub::DeviceHistogram::HistogramEven(scratch, scratchBytes, deviceValues, counts, bins + 1, 0, bins,
                                            int(count));
        cudaEventRecord(stop);
        cudaEventSynchronize(stop);
        float ms = 0.0f;
        cudaEventElapsedTime(&ms, start, stop);
        best = best < 0.0 || ms < best ? ms : best;
        cudaEventDestroy(start);
        cudaEventDestroy(stop);
    }
done:
    cudaFree(scratch);
    cudaFree(counts);
    cudaFree(deviceValues);
    return best;
}
