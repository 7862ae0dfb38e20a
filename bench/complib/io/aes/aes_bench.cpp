// AES-CBC encryption and decryption, 16 KiB and 1 MiB, 128- and 256-bit
// keys: our block paths beside OpenSSL's EVP in the same run. Run it twice:
// as it starts (our AES-NI path against OpenSSL's), and with
// OPENSSL_ia32cap="~0x200000200000000" (our table path against OpenSSL
// without AES-NI).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "complib/io/aes_cipher.h"
#include "complib/io/testing/aes_testing.h"

namespace {

std::vector<std::uint8_t> filled(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

void ours(benchmark::State& state, const char* path, bool encrypt) {
  const auto keyBits = static_cast<int>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  if (!complib::aes_testing::forcePath(path)) {
    state.SkipWithError("path not usable here");
    return;
  }
  const auto key = filled(32);
  const auto in = filled(size);
  std::vector<std::uint8_t> out(size);
  complib::AesCipher c;
  c.setKeyBits(keyBits);
  c.setKeyBytes(key.data(), 32);
  c.init(complib::AesCipher::kModeCbc, encrypt ? 1 : 0, nullptr);
  std::uint32_t n = 0;
  for (auto _ : state) {
    if (encrypt)
      c.encryptBlocks(in.data(), std::int64_t(size) * 8, out.data(), nullptr);
    else
      c.decryptBlocks(in.data(), std::int64_t(size) * 8, out.data(), n, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
  complib::aes_testing::useBestPath();
}

void openssl(benchmark::State& state, bool encrypt) {
  const auto keyBits = state.range(0);
  const auto size = static_cast<std::size_t>(state.range(1));
  const auto key = filled(32), iv = filled(16);
  const auto in = filled(size);
  std::vector<std::uint8_t> out(size + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = keyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  // Keyed once, as ours is: each update goes on from the chain the last
  // one left.
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(size));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void args(benchmark::internal::Benchmark* b) {
  for (int bits : {128, 256})
    for (int size : {16 << 10, 1 << 20}) b->Args({bits, size});
}

BENCHMARK_CAPTURE(ours, cbc_encrypt_table, "table", true)->Apply(args);
BENCHMARK_CAPTURE(ours, cbc_encrypt_aesni, "aesni", true)->Apply(args);
BENCHMARK_CAPTURE(openssl, cbc_encrypt, true)->Apply(args);
BENCHMARK_CAPTURE(ours, cbc_decrypt_table, "table", false)->Apply(args);
BENCHMARK_CAPTURE(ours, cbc_decrypt_aesni, "aesni", false)->Apply(args);
BENCHMARK_CAPTURE(openssl, cbc_decrypt, false)->Apply(args);

}  // namespace
