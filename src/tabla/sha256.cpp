/*
 * Implements incremental SHA-256. anadir gathers input into 64-byte blocks, compresses each full
 * block into the eight-word state h_, and keeps up to 63 leftover bytes in pendiente_. terminar
 * pads the message and reads the state out big-endian, and hexadecimal and sha256_de turn that
 * digest into lowercase hex. Calls go anadir any number of times, then terminar once.
 */
#include "tabla/sha256.hpp"

#include <bit>
#include <cstring>

namespace zelvar {
namespace {

// The 64 SHA-256 round constants, one per compression round.
constexpr std::array<std::uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Message words are read big-endian whatever the host byte order.
constexpr std::uint32_t leer_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// The standard SHA-256 initial hash value.
Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::bloque(const std::uint8_t* b) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = leer_be32(b + 4 * t);
    // Expands the 16 input words into the 64-word message schedule.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t S1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + S1 + ch + K[static_cast<std::size_t>(t)] + w[t];
        const std::uint32_t S0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
        const std::uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = bb;
        bb = a;
        a = t1 + t2;
    }
    // The block's result is added to the running state, which chains the blocks together.
    h_[0] += a; h_[1] += bb; h_[2] += c; h_[3] += d;
    h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
}

void Sha256::anadir(const void* datos, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(datos);
    total_ += n;
    // Completes a partly filled buffer first so blocks keep input order. If the input cannot fill
    // it, the function returns with the bytes stored.
    if (en_pendiente_ > 0) {
        const std::size_t toma = std::min(n, pendiente_.size() - en_pendiente_);
        std::memcpy(pendiente_.data() + en_pendiente_, p, toma);
        en_pendiente_ += toma;
        p += toma;
        n -= toma;
        if (en_pendiente_ < pendiente_.size()) return;
        bloque(pendiente_.data());
        en_pendiente_ = 0;
    }
    // Full blocks are compressed straight from the caller's memory, without a copy.
    for (; n >= 64; p += 64, n -= 64) bloque(p);
    if (n > 0) std::memcpy(pendiente_.data(), p, n);
    en_pendiente_ = n;
}

Sha256::Resumen Sha256::terminar() {
    // The bit length is taken before padding, because the padding calls to anadir also raise
    // total_.
    const std::uint64_t bits = total_ * 8;
    const std::uint8_t uno = 0x80;
    anadir(&uno, 1);
    const std::uint8_t cero = 0;
    while (en_pendiente_ != 56) anadir(&cero, 1);
    std::uint8_t largo[8];
    // The length goes in big-endian and fills the buffer to exactly 64 bytes, which compresses the
    // last block.
    for (int i = 0; i < 8; ++i) largo[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    anadir(largo, sizeof largo);
    Resumen r{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Each state word is emitted big-endian, giving 32 bytes.
        for (std::size_t j = 0; j < 4; ++j) r[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    }
    return r;
}

std::string hexadecimal(const Sha256::Resumen& r) {
    static constexpr char CIFRAS[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(2 * r.size());
    for (const std::uint8_t b : r) {
        // The high nibble comes first, so byte 0x0a gives 0a.
        texto += CIFRAS[b >> 4];
        texto += CIFRAS[b & 15];
    }
    return texto;
}

std::string sha256_de(std::string_view texto) {
    Sha256 s;
    s.anadir(texto.data(), texto.size());
    return hexadecimal(s.terminar());
}

}  // namespace zelvar
