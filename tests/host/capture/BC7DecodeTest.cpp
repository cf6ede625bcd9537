/*
 * Checks the BC7 encoder from three sides. Encoded pictures and arbitrary blocks first go through
 * both Mesa's decoder and the test decoder, which must agree on every channel. The quality test
 * then relies on that test decoder to measure the encoder's error against the source picture and
 * against a mode 6 encoding of the same block. Last, the digest test holds the encoder, the
 * step-by-step reference and the available kernel paths to identical bytes. Blocks run in picture
 * rows throughout, so a block's position follows from its index and the number of blocks per row.
 */
#include "host/capture/BC7Encoder.h"
#include "host/capture/BC7Kernel.h"
#include "host/capture/BC7Reference.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/BC7TestDecoder.h"
#include "tests/support/TestPictures.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Mesa's software rasteriser in a surfaceless EGL context: the system's own BPTC decoder.
class MesaBptc {
public:
    // Sets up in steps and stops at the first that fails, leaving a reason in error_ and the later
    // members at their null defaults. Callers must find error() empty before they call decode(),
    // which goes through a pointer that is set near the end.
    MesaBptc() {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The platform call is an EGL extension, so it is looked up at run time instead of linked.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay == nullptr) {
            error_ = "no eglGetPlatformDisplayEXT";
            return;
        }
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) == EGL_FALSE) {
            error_ = "no surfaceless EGL display";
            return;
        }
        // EGL starts out bound to OpenGL ES, and eglCreateContext makes a context for whichever
        // API is bound. Desktop OpenGL is needed because ES has no glGetTexImage.
        if (eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) {
            error_ = "no desktop OpenGL";
            return;
        }
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                            3,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            3,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                            EGL_NONE};
        // No config and no surface are needed: the texture is uploaded and read back without
        // drawing anything.
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
        if (context_ == EGL_NO_CONTEXT ||
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_FALSE) {
            error_ = "no OpenGL context";
            return;
        }
        compressedTexImage2D_ =
            reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DPROC>(eglGetProcAddress("glCompressedTexImage2D"));
        // glGetString returns null without a current context, and a std::string must not be
        // assigned null, so this has to come after eglMakeCurrent.
        renderer_ = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    }
    // Also runs after a constructor that stopped early, hence the checks on both handles. The
    // context is released first, because EGL puts off destroying one that is still current.
    ~MesaBptc() {
        if (display_ != EGL_NO_DISPLAY) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context_ != EGL_NO_CONTEXT) {
                eglDestroyContext(display_, context_);
            }
            // The display stays initialised: terminating it unloads the driver, whose few remaining
            // allocations would then look like leaks of an unknown module.
        }
    }
    // A copy would destroy the same context a second time.
    MesaBptc(const MesaBptc&) = delete;
    MesaBptc& operator=(const MesaBptc&) = delete;

    const std::string& error() const { return error_; }
    const std::string& renderer() const { return renderer_; }

    // Uploads blocksX x blocksY blocks as one texture and reads its RGBA pixels back.
    std::vector<std::uint8_t> decode(const std::vector<BC7Block>& blocks, int blocksX, int blocksY) {
        // GL wants one contiguous run of 16-byte blocks, row by row, which is the order the blocks
        // arrive in.
        std::vector<std::uint8_t> data;
        for (const BC7Block& b : blocks) {
            data.insert(data.end(), b.begin(), b.end());
        }
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The data size must equal blocksX * blocksY * 16, so blocks has to hold exactly that many
        // entries. Any other count raises a GL error and ends in the empty result below.
        compressedTexImage2D_(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, blocksX * 4, blocksY * 4, 0,
                              static_cast<GLsizei>(data.size()), data.data());
        // 64 bytes for each block: 16 texels of 4 channels. 64 x 64 blocks take 262144 bytes.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(blocksX) * static_cast<std::size_t>(blocksY) *
                                       64);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // GL keeps an error until it is asked for, so this one query covers the upload as well as
        // the read-back. The caller notices a failure by the empty vector's size.
        const GLenum status = glGetError();
        glDeleteTextures(1, &texture);
        if (status != GL_NO_ERROR) {
            return {};
        }
        return rgba;
    }

private:
    std::string error_;
    std::string renderer_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    PFNGLCOMPRESSEDTEXIMAGE2DPROC compressedTexImage2D_ = nullptr;
};

// Every block of a picture, in rows, the last column and row repeated past the edges.
std::vector<BC7Texels> pictureTexels(const test::TestPicture& picture) {
    std::vector<BC7Texels> out;
    // Rounds up, so a partly covered block still counts: a width of 130 gives 33 columns. The
    // order matches encodePicture, which lets the digests of both be compared.
    for (int by = 0; by < (picture.height + 3) / 4; ++by) {
        for (int bx = 0; bx < (picture.width + 3) / 4; ++bx) {
            BC7Texels t{};
            for (int k = 0; k < 16; ++k) {
                t[static_cast<std::size_t>(k)] = picture.at(std::min(bx * 4 + k % 4, picture.width - 1),
                                                            std::min(by * 4 + k / 4, picture.height - 1));
            }
            out.push_back(t);
        }
    }
    return out;
}

// Every block of a picture, in rows, encoded by the encoder on all threads.
std::vector<BC7Block> encodePicture(const test::TestPicture& picture, ParallelFor& loop,
                                    BC7Block (*encode)(const BC7Texels&) = encodeBC7) {
    const int blocksX = (picture.width + 3) / 4;
    const int blocksY = (picture.height + 3) / 4;
    // Sized before the loop starts, so that each row of blocks writes its own range and the
    // threads need no lock. Since encode runs on several threads at once, it must not keep shared
    // state.
    std::vector<BC7Block> out(static_cast<std::size_t>(blocksX) * static_cast<std::size_t>(blocksY));
    loop.run(static_cast<std::size_t>(blocksY), [&](std::size_t by) {
        for (int bx = 0; bx < blocksX; ++bx) {
            BC7Texels t{};
            for (int k = 0; k < 16; ++k) {
                t[static_cast<std::size_t>(k)] =
                    picture.at(std::min(bx * 4 + k % 4, picture.width - 1),
                               std::min(static_cast<int>(by) * 4 + k / 4, picture.height - 1));
            }
            out[by * static_cast<std::size_t>(blocksX) + static_cast<std::size_t>(bx)] = encode(t);
        }
    });
    return out;
}

// Compares two independent decoders over 4096 blocks: 1280 from encoded pictures and 2816 random
// ones, half of them in each mode.
TEST(BC7Decode, MesaAgreesWithTheTestDecoder) {
    MesaBptc mesa;
    ASSERT_EQ(mesa.error(), "");
    EXPECT_NE(mesa.renderer().find("llvmpipe"), std::string::npos) << mesa.renderer();

    ThreadPool pool(ThreadPool::defaultThreadCount());
    std::vector<BC7Block> blocks = encodePicture(test::mixedPicture(128, 96, 3), pool); // 768 blocks
    const auto ui = encodePicture(test::uiPicture(128, 64, 4), pool);                   // 512
    blocks.insert(blocks.end(), ui.begin(), ui.end());
    // Arbitrary bit patterns of both modes reach every partition, anchor and index.
    test::TestRandom rng(99);
    while (blocks.size() < 64 * 64) {
        BC7Block b{};
        for (auto& byte : b) {
            byte = static_cast<std::uint8_t>(rng.next());
        }
        // A BC7 mode is the number of zero bits below the lowest set bit. Here bits 0 to 5 are
        // cleared and bit 6 set, which is mode 6; bit 7 already belongs to the payload and stays
        // random.
        if (blocks.size() % 2 == 0) {
            b[0] = static_cast<std::uint8_t>((b[0] & 0x80U) | 0x40U);
        } else {
            // Bit 0 clear and bit 1 set is mode 1; the other six bits stay random.
            b[0] = static_cast<std::uint8_t>((b[0] & 0xFCU) | 0x02U);
        }
        blocks.push_back(b);
    }
    int modeOne = 0;
    for (const BC7Block& b : blocks) {
        modeOne += (b[0] & 3U) == 2U ? 1 : 0;
    }
    // The random blocks supply 1408 of mode 1, so at least 93 more must come from the encoded
    // pictures. This fails if the encoder hardly ever picks that mode.
    EXPECT_GT(modeOne, 1500);

    const std::vector<std::uint8_t> gl = mesa.decode(blocks, 64, 64);
    ASSERT_EQ(gl.size(), 64U * 64U * 64U);
    int differing = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto ours = test::decodeBC7TestBlock(blocks[i]);
        ASSERT_TRUE(ours.has_value());
        // The texture is 64 blocks, or 256 texels, wide. Block 130 sits at column 2, row 2, and
        // its texel 6 at x = 10, y = 9, so its red byte is at (9 * 256 + 10) * 4 = 9256.
        const std::size_t bx = i % 64;
        const std::size_t by = i / 64;
        for (std::size_t k = 0; k < 16; ++k) {
            const std::size_t x = bx * 4 + k % 4;
            const std::size_t y = by * 4 + k / 4;
            for (std::size_t ch = 0; ch < 4; ++ch) {
                differing += gl[(y * 256 + x) * 4 + ch] != ours->rgba[k][ch] ? 1 : 0;
            }
        }
    }
    // BPTC UNORM decoding is defined to the bit, so no tolerance is allowed.
    EXPECT_EQ(differing, 0);
}

struct Quality {
    double psnr = 0;
    // Blocks whose error is greater than that of the reference's mode 6 encoding; a tie does not
    // count.
    int worseThanModeSix = 0;
};

// Sum of squared differences over red, green and blue, leaving alpha out. The source words hold
// red from bit 16, green from bit 8 and blue from bit 0. The largest sum, 48 * 255 * 255 =
// 3121200, fits an int.
int blockError(const test::DecodedBlock& d, const BC7Texels& t) {
    int e = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        e += (d.rgba[k][0] - test::channel(t[k], 16)) * (d.rgba[k][0] - test::channel(t[k], 16)) +
             (d.rgba[k][1] - test::channel(t[k], 8)) * (d.rgba[k][1] - test::channel(t[k], 8)) +
             (d.rgba[k][2] - test::channel(t[k], 0)) * (d.rgba[k][2] - test::channel(t[k], 0));
    }
    return e;
}

// Needs sides that are multiples of four: the block count per row is not rounded up here, and the
// texels are read without clamping to the edge.
Quality quality(const test::TestPicture& picture, ParallelFor& loop) {
    const std::vector<BC7Block> blocks = encodePicture(picture, loop);
    const int blocksX = picture.width / 4;
    double squared = 0;
    Quality q;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int bx = static_cast<int>(i) % blocksX;
        const int by = static_cast<int>(i) / blocksX;
        BC7Texels t{};
        for (int k = 0; k < 16; ++k) {
            t[static_cast<std::size_t>(k)] = picture.at(bx * 4 + k % 4, by * 4 + k / 4);
        }
        const int error = blockError(*test::decodeBC7TestBlock(blocks[i]), t);
        squared += error;
        const auto modeSix = BC7Reference::encodeMode6(BC7Reference::pixelsOf(t));
        if (error > blockError(*test::decodeBC7TestBlock(modeSix.block), t)) {
            ++q.worseThanModeSix;
        }
    }
    const double mse = squared / (static_cast<double>(picture.width) * picture.height * 3);
    // An exact match would divide by zero, so 99 dB stands for it. A mean squared error of 1 gives
    // about 48.1 dB.
    q.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return q;
}

TEST(BC7Decode, QualityOfUserInterfaceAndPhotoContent) {
    ThreadPool pool(ThreadPool::defaultThreadCount());
    const Quality ui = quality(test::uiPicture(512, 320, 21), pool);
    const Quality photo = quality(test::photoPicture(320, 256, 22), pool);
    RecordProperty("ui_psnr", std::to_string(ui.psnr));
    RecordProperty("photo_psnr", std::to_string(photo.psnr));
    std::printf("RGB PSNR: user interface %.2f dB, photo-like %.2f dB\n", ui.psnr, photo.psnr);
    // 46 dB allows a mean squared error of about 1.6 per channel, and the 40 dB for photos about
    // 6.5.
    EXPECT_GE(ui.psnr, 46.0);
    EXPECT_GE(photo.psnr, 40.0);
    EXPECT_EQ(ui.worseThanModeSix, 0);
    EXPECT_EQ(photo.worseThanModeSix, 0);
}

// 64-bit FNV-1a. The multiplication wraps on purpose, and the result depends on byte order, so
// blocks must be hashed in the same sequence to compare.
std::uint64_t fnv1a(const std::vector<BC7Block>& blocks) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const BC7Block& b : blocks) {
        for (std::uint8_t byte : b) {
            h = (h ^ byte) * 0x100000001B3ULL;
        }
    }
    return h;
}

// The bytes of a fixed corpus, pinned: any change to rounding, order of operations or a tie-break shows.
TEST(BC7Decode, CorpusDigestIsPinned) {
    ThreadPool pool(ThreadPool::defaultThreadCount());
    std::vector<BC7Block> blocks = encodePicture(test::mixedPicture(192, 144, 1), pool);
    const auto ui = encodePicture(test::uiPicture(160, 96, 2), pool);
    blocks.insert(blocks.end(), ui.begin(), ui.end());
    std::vector<BC7Block> reference =
        encodePicture(test::mixedPicture(192, 144, 1), pool, BC7Reference::encodeBlock);
    const auto uiReference = encodePicture(test::uiPicture(160, 96, 2), pool, BC7Reference::encodeBlock);
    reference.insert(reference.end(), uiReference.begin(), uiReference.end());
    // Compared before the digest to tell two failures apart: if this holds and the digest does
    // not, encoder and reference have moved together.
    EXPECT_TRUE(reference == blocks);
    const std::uint64_t digest = fnv1a(blocks);
    std::printf("corpus digest %016llx over %zu blocks\n", static_cast<unsigned long long>(digest),
                blocks.size());
    EXPECT_EQ(digest, 0xCF268015CF7FB50EULL);

    // The same blocks from each machine path of the many-block kernel.
    std::vector<BC7Texels> texels = pictureTexels(test::mixedPicture(192, 144, 1));
    // Must be appended after the mixed picture, as above, or the digest changes although no block
    // does.
    const auto uiTexels = pictureTexels(test::uiPicture(160, 96, 2));
    texels.insert(texels.end(), uiTexels.begin(), uiTexels.end());
    for (BC7Path path : {BC7Path::plain, BC7Path::avx2, BC7Path::avx512}) {
        // A path the processor lacks is skipped with a message, so the test can still pass on
        // older machines.
        if (!bc7PathAvailable(path)) {
            std::printf("corpus digest, path %s: not available on this processor\n", bc7PathName(path));
            continue;
        }
        std::vector<BC7Block> fromPath(texels.size());
        encodeBC7Blocks(path, texels, fromPath);
        std::printf("corpus digest, path %s: %016llx\n", bc7PathName(path),
                    static_cast<unsigned long long>(fnv1a(fromPath)));
        EXPECT_EQ(fnv1a(fromPath), 0xCF268015CF7FB50EULL) << bc7PathName(path);
    }
}

} // namespace
} // namespace kestrova
