// OpenGL objects handed to a renderer on the fake CUDA device: the
// registrations by kind, and frames that read the background from them.

#include "CudaFrameScene.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"

#include <algorithm>
#include <string>

namespace {

constexpr int32_t glBuffer = 2001, glRenderbuffer = 2002, glTexture = 2003;

std::vector<uint8_t> bytesOf(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The registration calls the fake saw since call first.
std::vector<std::string> registrationsSince(size_t first)
{
    std::vector<std::string> names;
    const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
    for (size_t i = first; i < calls.size(); ++i)
        if (calls[i].name.rfind("graphicsRegister", 0) == 0 || calls[i].name == "graphicsUnregister")
            names.push_back(calls[i].name);
    return names;
}

int64_t setBits(const uint32_t *mask, int64_t n)
{
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i)
        count += (mask[i >> 5] >> (i & 31)) & 1u;
    return count;
}

} // namespace

// Each attachment drops what it held before it looks at the new one; a pair
// is two buffers or nothing.
TEST(CudaInputImages, RegistrationsFollowTheKindAndReleaseWhatWasThere)
{
    Scene scene(cudaDevice, 16, smoothPhantom(16), 8, 8, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    FakeCudaRuntime &cuda = frameCuda();
    const int live = cuda.liveGraphicsResources();
    uint32_t buffer = cuda.addGLBuffer(std::vector<uint8_t>(256));
    uint32_t renderbuffer = cuda.addGLImage(36161, 8, 8, 4, {});
    uint32_t texture = cuda.addGLImage(3553, 8, 8, 4, {});
    uint32_t unknown = 99999;
    const std::string rb = std::to_string(renderbuffer), tx = std::to_string(texture), bf = std::to_string(buffer);

    struct TargetCase
    {
        const char *name;
        uint32_t *object;
        int32_t kind;
        ZqResult result;
        std::vector<std::string> calls;
        int registered;
    };
    const TargetCase cases[] = {
        {"buffer", &buffer, glBuffer, ZQ_OK, {"graphicsRegisterBuffer " + bf}, 1},
        {"renderbuffer", &renderbuffer, glRenderbuffer, ZQ_OK,
         {"graphicsUnregister", "graphicsRegisterImage " + rb + " 36161"}, 1},
        {"texture", &texture, glTexture, ZQ_OK, {"graphicsUnregister", "graphicsRegisterImage " + tx + " 3553"}, 1},
        {"unknown kind", &texture, 2004, ZQ_BAD_VALUE, {"graphicsUnregister"}, 0},
        {"unknown object", &unknown, glTexture, ZQ_DEVICE_ERROR, {"graphicsRegisterImage 99999 3553"}, 0},
        {"buffer again", &buffer, glBuffer, ZQ_OK, {"graphicsRegisterBuffer " + bf}, 1},
        {"none", nullptr, glBuffer, ZQ_OK, {"graphicsUnregister"}, 0},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t first = cuda.calls().size();
        EXPECT_EQ(zqSetGLBackgroundImage(r, c.object, c.kind), c.result);
        EXPECT_EQ(registrationsSince(first), c.calls);
        EXPECT_EQ(cuda.liveGraphicsResources(), live + c.registered);
        EXPECT_EQ(r->glBackgroundImage, c.registered ? c.object : nullptr);
    }

    uint32_t entries = cuda.addGLBuffer(std::vector<uint8_t>(64)), ends = cuda.addGLBuffer(std::vector<uint8_t>(256));
    const std::string en = std::to_string(entries), ed = std::to_string(ends);
    size_t first = cuda.calls().size();
    ASSERT_EQ(zqSetGLBufferPair(r, &entries, &ends, glBuffer), ZQ_OK);
    EXPECT_EQ(registrationsSince(first),
              (std::vector<std::string>{"graphicsRegisterBuffer " + en, "graphicsRegisterBuffer " + ed}));
    EXPECT_EQ(r->glBufferPair[0], &entries);
    // A second pair releases the first before it registers.
    first = cuda.calls().size();
    ASSERT_EQ(zqSetGLBufferPair(r, &ends, &entries, glBuffer), ZQ_OK);
    EXPECT_EQ(registrationsSince(first),
              (std::vector<std::string>{"graphicsUnregister", "graphicsUnregister", "graphicsRegisterBuffer " + ed,
                                        "graphicsRegisterBuffer " + en}));
    EXPECT_EQ(cuda.liveGraphicsResources(), live + 2);
    // Only buffer objects make a pair; the old one is gone all the same.
    EXPECT_EQ(zqSetGLBufferPair(r, &entries, &ends, glTexture), ZQ_NOT_SUPPORTED);
    EXPECT_EQ(cuda.liveGraphicsResources(), live);
    EXPECT_EQ(r->glBufferPair[0], nullptr);
    // A refused second buffer leaves neither registered.
    cuda.failRegistrationAt(2);
    EXPECT_EQ(zqSetGLBufferPair(r, &entries, &ends, glBuffer), ZQ_DEVICE_ERROR);
    EXPECT_EQ(cuda.liveGraphicsResources(), live);
    ASSERT_EQ(zqSetGLBufferPair(r, &entries, &ends, glBuffer), ZQ_OK);
    ASSERT_EQ(zqSetGLBackgroundDepth(r, &buffer, glBuffer), ZQ_OK);
    EXPECT_EQ(cuda.liveGraphicsResources(), live + 3);
    scene.renderer.reset();
    EXPECT_EQ(cuda.liveGraphicsResources(), live);
}

// A background drawn by the caller's OpenGL code gives the frame the host
// copy would give, read from a texture, a renderbuffer or a buffer object
// and in both depth formats; frames leave nothing mapped or allocated, and
// an unchanged image marks no pixel as changed.
TEST(CudaInputImages, FramesReadTheBackgroundFromOpenGLObjects)
{
    const int32_t W = 24, H = 20, n = W * H;
    FakeCudaRuntime &cuda = frameCuda();
    for (const int32_t format : {2101, 2102}) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> colour(static_cast<size_t>(n)), depth(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            // A quarter of the pixels hold no geometry; the rest lie at
            // depths across the volume.
            colour[size_t(i)] = i % 4 == 0 ? 0u : 0xff000000u | uint32_t(i * 2654435761u >> 8);
            const float d = 0.35f + 0.3f * float(i % W) / float(W);
            if (format == 2101) {
                std::memcpy(&depth[size_t(i)], &d, 4);
            } else {
                const uint32_t v = uint32_t(d * 16777215.0f);
                const uint8_t b[4] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0x5a};
                std::memcpy(&depth[size_t(i)], b, 4);
            }
        }
        auto background = [&](Scene &s) {
            ZqRenderer *r = s.get();
            EXPECT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
            EXPECT_EQ(zqSetBackgroundDepthFormat(r, format), ZQ_OK);
            EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -12, 12, -10, 10, -20, 20), ZQ_OK);
        };
        Scene host(cudaDevice, 16, smoothPhantom(16), W, H, {ZQ_PROJECTION_PARALLEL, 20.0}, true);
        background(host);
        zqSetBackgroundImage(host.get(), colour.data());
        zqSetBackgroundDepth(host.get(), depth.data());
        ASSERT_EQ(zqRenderFrame(host.get()), ZQ_OK);
        size_t drawn = 0;
        for (int32_t i = 0; i < n; ++i)
            drawn += host.frame[size_t(i)] != colour[size_t(i)];
        ASSERT_GT(drawn, size_t(n) / 4);

        struct ObjectCase
        {
            const char *name;
            int32_t colourKind;
            int32_t depthKind;
        };
        for (const ObjectCase c : {ObjectCase{"texture and buffer", glTexture, glBuffer},
                                   ObjectCase{"renderbuffer and texture", glRenderbuffer, glTexture}}) {
            SCOPED_TRACE(c.name);
            auto object = [&](int32_t kind, const std::vector<uint32_t> &pixels) {
                return kind == glBuffer ? cuda.addGLBuffer(bytesOf(pixels))
                                        : cuda.addGLImage(kind == glTexture ? 3553 : 36161, W, H, 4, bytesOf(pixels));
            };
            uint32_t colourName = object(c.colourKind, colour), depthName = object(c.depthKind, depth);
            Scene gl(cudaDevice, 16, smoothPhantom(16), W, H, {ZQ_PROJECTION_PARALLEL, 20.0}, true);
            ZqRenderer *r = gl.get();
            background(gl);
            ASSERT_EQ(zqSetGLBackgroundImage(r, &colourName, c.colourKind), ZQ_OK);
            ASSERT_EQ(zqSetGLBackgroundDepth(r, &depthName, c.depthKind), ZQ_OK);
            const int live = cuda.liveAllocations();
            ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
            EXPECT_EQ(gl.frame, host.frame);
            EXPECT_EQ(cuda.mappedGraphicsResources(), 0);

            // The previous inputs kept for change masks are copies: the
            // caller may draw into its objects between frames.
            ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
            const auto *state = static_cast<const ZqCudaRendererState *>(r->cudaResources);
            EXPECT_EQ(setBits(state->changeMask, n), 0);
            ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
            cuda.glObject(colourName)[4 * 5] ^= 1u;
            ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
            EXPECT_EQ(setBits(state->changeMask, n), 1);
            EXPECT_TRUE(state->changeMask[0] & (1u << 5));
            ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
            EXPECT_EQ(cuda.mappedGraphicsResources(), 0);
            EXPECT_LE(cuda.liveAllocations(), live + 2);
        }
    }
}

// An input the runtime cannot map or copy ends the frame start with 3 and
// leaves the objects unmapped.
TEST(CudaInputImages, AnObjectThatCannotBeReadFailsTheFrameStart)
{
    const int32_t W = 8, H = 8;
    FakeCudaRuntime &cuda = frameCuda();
    Scene scene(cudaDevice, 16, smoothPhantom(16), W, H, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
    uint32_t colour = cuda.addGLImage(3553, W, H, 4, std::vector<uint8_t>(W * H * 4, 7));
    // A depth buffer object smaller than the frame would take rays past it.
    uint32_t shortDepth = cuda.addGLBuffer(std::vector<uint8_t>(W * H * 4 - 4));
    ASSERT_EQ(zqSetGLBackgroundImage(r, &colour, glTexture), ZQ_OK);
    ASSERT_EQ(zqSetGLBackgroundDepth(r, &shortDepth, glBuffer), ZQ_OK);
    const int live = cuda.liveAllocations();
    EXPECT_EQ(zqCudaBeginFrame(r, -1, 0), ZQ_OUT_OF_MEMORY);
    EXPECT_EQ(cuda.mappedGraphicsResources(), 0);
    EXPECT_EQ(cuda.liveAllocations(), live);
    // The colour image's copy out of its array fails.
    uint32_t depth = cuda.addGLBuffer(std::vector<uint8_t>(W * H * 4));
    ASSERT_EQ(zqSetGLBackgroundDepth(r, &depth, glBuffer), ZQ_OK);
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaBeginFrame(r, -1, 0), ZQ_OUT_OF_MEMORY);
    EXPECT_EQ(cuda.mappedGraphicsResources(), 0);
    EXPECT_EQ(cuda.liveAllocations(), live);
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 0), ZQ_OK);
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
}
