#pragma once

#include <openssl/crypto.h>

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>

// Up to N bytes of a secret, kept inside the object that owns them (never on the heap, never
// shared), and wiped when replaced, cleared or destroyed.
template <std::size_t N>
class SecretBytes
{
public:
    SecretBytes() = default;
    ~SecretBytes() { clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // Takes a copy of the bytes; false (and empty) when they do not fit.
    bool assign(QByteArrayView bytes)
    {
        clear();
        if (static_cast<std::size_t>(bytes.size()) > N) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
        m_size = static_cast<std::size_t>(bytes.size());
        return true;
    }

    void clear()
    {
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
        m_size = 0;
    }

    // Room for exactly `size` bytes, to be written through data(); false when they do not fit.
    bool resize(std::size_t size)
    {
        clear();
        if (size > N) {
            return false;
        }
        m_size = size;
        return true;
    }

    bool isEmpty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    QByteArrayView view() const { return {m_bytes.data(), static_cast<qsizetype>(m_size)}; }

private:
    std::array<uint8_t, N> m_bytes{};
    std::size_t m_size = 0;
};
