#pragma once

#include <QByteArray>

#include <memory>

namespace Tessal {

// WinZip AES: keys from PBKDF2-HMAC-SHA1, AES in counter mode with a
// little-endian counter from 1, HMAC-SHA1 over the encrypted bytes.
class ZipAesDecryptor
{
public:
    ZipAesDecryptor();
    ~ZipAesDecryptor();

    ZipAesDecryptor(const ZipAesDecryptor &) = delete;
    ZipAesDecryptor &operator=(const ZipAesDecryptor &) = delete;

    static int saltLength(int strength);

    // False when the password's verifier does not match (or the strength is unknown).
    bool start(const QByteArray &password, int strength, const QByteArray &salt, const QByteArray &verifier);
    void decrypt(char *data, qint64 length);
    // The first 10 bytes of the HMAC over everything decrypted so far.
    QByteArray authenticationCode();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Tessal
