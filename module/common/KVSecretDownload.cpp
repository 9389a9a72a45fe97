/*
 * Seals texts under one of two keys and posts bodies over HTTP with libcurl. EncodeData and
 * DecodeData get the key through KeyFor, run the cipher that belongs to the type and convert
 * between raw bytes and Base64, so the two must change together. Tokens use a key kept for the
 * whole process, while the statistics key is derived anew on each call. DownloadToBuffer uses
 * neither key and sends the body just as it is given.
 */
#include "KVSecretDownload.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "KVBase64.h"
#include "KVProductSettings.h"

namespace TQ {
namespace {

constexpr std::size_t kKeySize = 32;
// AES-256-SIV takes two AES-256 keys: one for the synthetic IV (a CMAC of the plaintext), one
// for the encryption.
constexpr std::size_t kSivKeySize = 64;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 30;

// Wiped when it goes out of scope, so keys do not linger on the stack.
struct Key {
    // Sized for the larger SIV key; AES-256-GCM reads just the first 32 bytes.
    std::array<unsigned char, kSivKeySize> bytes{};
    bool valid = false;
    // OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away. Each
    // copy of a Key wipes its own bytes.
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

const Key& ProcessTokenKey() {
    // Drawn at the first call; a static's initialisation runs once even with several threads. A
    // failed draw is kept as well: `valid` stays false and token calls fail until the process
    // ends.
    static const Key key = [] {
        Key k;
        k.valid = RAND_bytes(k.bytes.data(), static_cast<int>(kSivKeySize)) == 1;
        return k;
    }();
    return key;
}

void StatKey(Key& key) {
    std::string secret = ProductSettings::StatKey();
    unsigned int len = 0;
    // SHA-256 turns a secret of whatever length into the 32 bytes that GCM needs, written to the
    // front of `bytes`.
    key.valid = EVP_Digest(secret.data(), secret.size(), key.bytes.data(), &len, EVP_sha256(),
                           nullptr) == 1 &&
                len == kKeySize;
    OPENSSL_cleanse(secret.data(), secret.size());
}

bool KeyFor(KVKeyTypes type, Key& key) {
    switch (type) {
        case KVKeyTypes::kToken:
            key = ProcessTokenKey();
            return key.valid;
        case KVKeyTypes::kStat:
            StatKey(key);
            return key.valid;
    }
    return false;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Lays out nonce, ciphertext and tag in one buffer: 5 bytes of plaintext give 12 + 5 + 16 = 33.
// The nonce is drawn anew for each message, because repeating one under the same GCM key would
// expose relations between plaintexts and make forged tags possible.
bool Seal(const Key& key, const std::string& plain, std::string& sealed) {
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // GCM adds no padding, so the ciphertext must be as long as the plaintext. The tag is ready
    // only after EncryptFinal, which is why it is fetched last.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1 ||
        static_cast<std::size_t>(len + tail) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            cipher + plain.size()) != 1) {
        return false;
    }
    sealed = std::move(out);
    return true;
}

using Cipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// Fetched by name from the loaded providers; the result is null when none offers the cipher, which
// both callers test before use.
Cipher FetchSiv() {
    return Cipher(EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr), &EVP_CIPHER_free);
}

// Deterministic authenticated encryption (AES-SIV, RFC 5297): the same plaintext always gives
// the same text, and any altered byte fails to open. Output: the 16-byte synthetic IV, then the
// ciphertext.
bool SealSiv(const Key& key, const std::string& plain, std::string& sealed) {
    if (plain.empty())
        return false;
    Cipher siv = FetchSiv();
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(kTagSize + plain.size(), '\0');
    auto* tag = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* cipher = tag + kTagSize;
    int len = 0;
    int tail = 0;
    // No IV is passed: SIV computes it from the plaintext and hands it out as the tag. The whole
    // plaintext goes in with one update, since SIV has to read all of it before encrypting any.
    if (!siv || !ctx ||
        EVP_EncryptInit_ex2(ctx.get(), siv.get(), key.bytes.data(), nullptr, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1 ||
        static_cast<std::size_t>(len + tail) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) !=
            1) {
        return false;
    }
    sealed = std::move(out);
    return true;
}

bool OpenSiv(const Key& key, const std::string& sealed, std::string& plain) {
    if (sealed.size() <= kTagSize)
        return false;
    std::array<unsigned char, kTagSize> tag;
    std::copy(sealed.begin(), sealed.begin() + kTagSize, tag.begin());
    const auto* cipher = reinterpret_cast<const unsigned char*>(sealed.data()) + kTagSize;
    const std::size_t cipher_size = sealed.size() - kTagSize;
    std::string out(cipher_size, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    Cipher siv = FetchSiv();
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // The tag has to be set before the update, because it is also the IV that decryption starts
    // from.
    if (!siv || !ctx ||
        EVP_DecryptInit_ex2(ctx.get(), siv.get(), key.bytes.data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dest, &len, cipher, static_cast<int>(cipher_size)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dest + len, &tail) != 1 ||
        static_cast<std::size_t>(len + tail) != cipher_size) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    plain = std::move(out);
    return true;
}

bool Open(const Key& key, const std::string& sealed, std::string& plain) {
    // The least is 28 bytes, a nonce and a tag around an empty plaintext, which this format
    // allows, unlike the token one.
    if (sealed.size() < kNonceSize + kTagSize)
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const unsigned char* cipher = nonce + kNonceSize;
    std::size_t cipher_size = sealed.size() - kNonceSize - kTagSize;
    std::string out(cipher_size, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    std::array<unsigned char, kTagSize> tag;
    std::copy(cipher + cipher_size, cipher + cipher_size + kTagSize, tag.begin());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // GCM decrypts in the update but checks the tag only in DecryptFinal. Until that succeeds the
    // bytes in `out` are unverified, so they are wiped on failure and `plain` is assigned only
    // afterwards.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dest, &len, cipher, static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dest + len, &tail) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    plain = std::move(out);
    return true;
}

struct ResponseSink {
    std::string* data;
    std::size_t max_size;
};

size_t CollectResponse(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* sink = static_cast<ResponseSink*>(userdata);
    std::size_t n = size * nmemb;
    // With a cap of 10 and 8 bytes held, a chunk of 5 finds room for 2, yet 5 is returned: libcurl
    // takes a smaller count as a write error and aborts. The inner min keeps the subtraction from
    // wrapping below zero.
    std::size_t room = sink->max_size - std::min(sink->max_size, sink->data->size());
    sink->data->append(ptr, std::min(n, room));
    // Past the cap the rest is read and dropped so that the status still decides the result.
    return n;
}

}  // namespace

bool KVSecretDownload::EncodeData(KVKeyTypes type, const std::string& plain, std::string& text) {
    Key key;
    if (!KeyFor(type, key))
        return false;
    std::string sealed;
    if (type == KVKeyTypes::kToken) {
        if (!SealSiv(key, plain, sealed))
            return false;
        text = KVBase64::EncryptUrl(sealed);
        return true;
    }
    if (!Seal(key, plain, sealed))
        return false;
    text = KVBase64::Encrypt(sealed);
    return true;
}

bool KVSecretDownload::DecodeData(KVKeyTypes type, const std::string& text, std::string& plain) {
    Key key;
    if (!KeyFor(type, key))
        return false;
    std::string sealed;
    if (type == KVKeyTypes::kToken)
        return KVBase64::DecryptUrl(text, sealed) && OpenSiv(key, sealed, plain);
    return KVBase64::Decrypt(text, sealed) && Open(key, sealed, plain);
}

bool KVSecretDownload::DownloadToBuffer(KVKeyTypes /*type*/, const std::string& url,
                                        const std::string& body, std::string& response,
                                        std::size_t& response_size, std::size_t max_size) {
    response.clear();
    response_size = 0;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return false;
    // curl_slist_append returns the same head when given a non-empty list, so the owner made here
    // also frees the entry added below. A name with nothing after its colon tells libcurl to leave
    // that header out.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: text/plain"), &curl_slist_free_all);
    // No "Expect: 100-continue" round trip (and its one-second wait) before larger bodies.
    if (headers)
        curl_slist_append(headers.get(), "Expect:");
    ResponseSink sink{&response, max_size};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so `body` must outlive the transfer; the
    // explicit size lets it contain null bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectResponse);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // On a transport error `response` may hold a partial answer while `response_size` is still 0.
    // A non-2xx answer fills both and still returns false.
    if (curl_easy_perform(h) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response_size = response.size();
    return status >= 200 && status < 300;
}

}  // namespace TQ
