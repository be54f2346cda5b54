/*
 * Implements the WinZip AES decryptor on OpenSSL. start() derives an AES key, an HMAC key and a
 * 2-byte password verifier from one PBKDF2 output, checks the verifier, and only then installs the
 * cipher and MAC state. decrypt() must follow a successful start(); it feeds the encrypted bytes
 * to the HMAC and XORs them in place with a counter-mode keystream made in batches.
 * authenticationCode() finishes the HMAC once all data has passed through decrypt().
 */
#include "Utils/Zip/ZipAesDecryptor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace Tessal {

struct ZipAesDecryptor::State
{
    // 256 counter blocks of 16 bytes give 4096 bytes of keystream per cipher call.
    static constexpr int blocksPerBatch = 256;

    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC *mac = nullptr;
    EVP_MAC_CTX *macContext = nullptr;
    unsigned char counter[16] = {};
    unsigned char counters[16 * blocksPerBatch] = {};
    unsigned char keystream[16 * blocksPerBatch] = {};
    // Starting as fully used makes the first decrypt() build a batch before it uses any keystream
    // byte.
    int keystreamUsed = 16 * blocksPerBatch;

    ~State()
    {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
    }
};

ZipAesDecryptor::ZipAesDecryptor() = default;
ZipAesDecryptor::~ZipAesDecryptor() = default;

// Strengths 1, 2 and 3 take 8, 12 and 16 salt bytes; the key is twice as long (16, 24 or 32
// bytes), so the strength picks AES-128, -192 or -256.
int ZipAesDecryptor::saltLength(int strength)
{
    switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
    }
}

bool ZipAesDecryptor::start(const QByteArray &password, int strength, const QByteArray &salt,
                            const QByteArray &verifier)
{
    const int keyLength = saltLength(strength) * 2;
    if (keyLength == 0 || salt.size() != keyLength / 2 || verifier.size() != 2)
        return false;

    // The derived bytes are laid out as AES key, then HMAC key, then the 2-byte verifier: strength
    // 3 derives 32 + 32 + 2 = 66 bytes.
    QByteArray material(2 * keyLength + 2, '\0');
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), password.size(),
                               reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), 1000,
                               material.size(), reinterpret_cast<unsigned char *>(material.data())) != 1) {
        return false;
    }
    if (material.mid(2 * keyLength, 2) != verifier)
        return false;

    auto state = std::make_unique<State>();
    // ECB with no padding encrypts the counter blocks one by one, which together with the XOR in
    // decrypt() forms counter mode.
    const EVP_CIPHER *type = keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    state->cipher = EVP_CIPHER_CTX_new();
    if (!state->cipher
        || EVP_EncryptInit_ex(state->cipher, type, nullptr,
                              reinterpret_cast<const unsigned char *>(material.constData()), nullptr) != 1) {
        return false;
    }
    // Without padding, each update on a 4096-byte batch of counters yields exactly 4096 bytes of
    // keystream.
    EVP_CIPHER_CTX_set_padding(state->cipher, 0);

    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->macContext = state->mac ? EVP_MAC_CTX_new(state->mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!state->macContext
        || EVP_MAC_init(state->macContext, reinterpret_cast<const unsigned char *>(material.constData()) + keyLength,
                        static_cast<size_t>(keyLength), params) != 1) {
        return false;
    }
    // The state is installed only after every step succeeded, so a failed start() leaves no
    // decryptor state.
    m_state = std::move(state);
    return true;
}

void ZipAesDecryptor::decrypt(char *data, qint64 length)
{
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    // The HMAC covers the encrypted bytes, so it must see them before the XOR below overwrites
    // them in place.
    EVP_MAC_update(m_state->macContext, bytes, static_cast<size_t>(length));
    State &state = *m_state;
    for (qint64 i = 0; i < length; ++i) {
        if (state.keystreamUsed == static_cast<int>(sizeof state.keystream)) {
            // A batch of counter blocks per cipher call keeps large entries fast.
            for (int block = 0; block < State::blocksPerBatch; ++block) {
                // The counter is a 16-byte little-endian number incremented before use, so the
                // first block encrypts 1; a byte that wraps to 0 carries into the next.
                for (unsigned char &b : state.counter) {
                    if (++b != 0)
                        break;
                }
                std::memcpy(state.counters + 16 * block, state.counter, 16);
            }
            int produced = 0;
            EVP_EncryptUpdate(state.cipher, state.keystream, &produced, state.counters,
                              static_cast<int>(sizeof state.counters));
            state.keystreamUsed = 0;
        }
        // Keystream bytes are used in order across calls, so data may arrive in pieces of any
        // size.
        bytes[i] ^= state.keystream[state.keystreamUsed++];
    }
}

QByteArray ZipAesDecryptor::authenticationCode()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // Only the first 10 bytes of the 20-byte SHA-1 HMAC are returned; an empty array means the MAC
    // could not be finished.
    if (EVP_MAC_final(m_state->macContext, digest, &length, sizeof digest) != 1 || length < 10)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), 10);
}

} // namespace Tessal
