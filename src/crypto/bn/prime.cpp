// Primality: trial division by a table of small primes, a Miller-Rabin test
// that keeps the candidate secret, the classifying test of FIPS 186-4 C.3.2,
// and prime generation with optional congruences and safe primes.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

// The first 1024 primes.
const uint16_t kPrimes[BN_PRIME_TABLE_SIZE] = {
    2,    3,    5,    7,    11,   13,   17,   19,   23,   29,   31,   37,   41,   43,   47,   53,   59,   61,   67,
    71,   73,   79,   83,   89,   97,   101,  103,  107,  109,  113,  127,  131,  137,  139,  149,  151,  157,  163,
    167,  173,  179,  181,  191,  193,  197,  199,  211,  223,  227,  229,  233,  239,  241,  251,  257,  263,  269,
    271,  277,  281,  283,  293,  307,  311,  313,  317,  331,  337,  347,  349,  353,  359,  367,  373,  379,  383,
    389,  397,  401,  409,  419,  421,  431,  433,  439,  443,  449,  457,  461,  463,  467,  479,  487,  491,  499,
    503,  509,  521,  523,  541,  547,  557,  563,  569,  571,  577,  587,  593,  599,  601,  607,  613,  617,  619,
    631,  641,  643,  647,  653,  659,  661,  673,  677,  683,  691,  701,  709,  719,  727,  733,  739,  743,  751,
    757,  761,  769,  773,  787,  797,  809,  811,  821,  823,  827,  829,  839,  853,  857,  859,  863,  877,  881,
    883,  887,  907,  911,  919,  929,  937,  941,  947,  953,  967,  971,  977,  983,  991,  997,  1009, 1013, 1019,
    1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069, 1087, 1091, 1093, 1097, 1103, 1109, 1117, 1123, 1129, 1151,
    1153, 1163, 1171, 1181, 1187, 1193, 1201, 1213, 1217, 1223, 1229, 1231, 1237, 1249, 1259, 1277, 1279, 1283, 1289,
    1291, 1297, 1301, 1303, 1307, 1319, 1321, 1327, 1361, 1367, 1373, 1381, 1399, 1409, 1423, 1427, 1429, 1433, 1439,
    1447, 1451, 1453, 1459, 1471, 1481, 1483, 1487, 1489, 1493, 1499, 1511, 1523, 1531, 1543, 1549, 1553, 1559, 1567,
    1571, 1579, 1583, 1597, 1601, 1607, 1609, 1613, 1619, 1621, 1627, 1637, 1657, 1663, 1667, 1669, 1693, 1697, 1699,
    1709, 1721, 1723, 1733, 1741, 1747, 1753, 1759, 1777, 1783, 1787, 1789, 1801, 1811, 1823, 1831, 1847, 1861, 1867,
    1871, 1873, 1877, 1879, 1889, 1901, 1907, 1913, 1931, 1933, 1949, 1951, 1973, 1979, 1987, 1993, 1997, 1999, 2003,
    2011, 2017, 2027, 2029, 2039, 2053, 2063, 2069, 2081, 2083, 2087, 2089, 2099, 2111, 2113, 2129, 2131, 2137, 2141,
    2143, 2153, 2161, 2179, 2203, 2207, 2213, 2221, 2237, 2239, 2243, 2251, 2267, 2269, 2273, 2281, 2287, 2293, 2297,
    2309, 2311, 2333, 2339, 2341, 2347, 2351, 2357, 2371, 2377, 2381, 2383, 2389, 2393, 2399, 2411, 2417, 2423, 2437,
    2441, 2447, 2459, 2467, 2473, 2477, 2503, 2521, 2531, 2539, 2543, 2549, 2551, 2557, 2579, 2591, 2593, 2609, 2617,
    2621, 2633, 2647, 2657, 2659, 2663, 2671, 2677, 2683, 2687, 2689, 2693, 2699, 2707, 2711, 2713, 2719, 2729, 2731,
    2741, 2749, 2753, 2767, 2777, 2789, 2791, 2797, 2801, 2803, 2819, 2833, 2837, 2843, 2851, 2857, 2861, 2879, 2887,
    2897, 2903, 2909, 2917, 2927, 2939, 2953, 2957, 2963, 2969, 2971, 2999, 3001, 3011, 3019, 3023, 3037, 3041, 3049,
    3061, 3067, 3079, 3083, 3089, 3109, 3119, 3121, 3137, 3163, 3167, 3169, 3181, 3187, 3191, 3203, 3209, 3217, 3221,
    3229, 3251, 3253, 3257, 3259, 3271, 3299, 3301, 3307, 3313, 3319, 3323, 3329, 3331, 3343, 3347, 3359, 3361, 3371,
    3373, 3389, 3391, 3407, 3413, 3433, 3449, 3457, 3461, 3463, 3467, 3469, 3491, 3499, 3511, 3517, 3527, 3529, 3533,
    3539, 3541, 3547, 3557, 3559, 3571, 3581, 3583, 3593, 3607, 3613, 3617, 3623, 3631, 3637, 3643, 3659, 3671, 3673,
    3677, 3691, 3697, 3701, 3709, 3719, 3727, 3733, 3739, 3761, 3767, 3769, 3779, 3793, 3797, 3803, 3821, 3823, 3833,
    3847, 3851, 3853, 3863, 3877, 3881, 3889, 3907, 3911, 3917, 3919, 3923, 3929, 3931, 3943, 3947, 3967, 3989, 4001,
    4003, 4007, 4013, 4019, 4021, 4027, 4049, 4051, 4057, 4073, 4079, 4091, 4093, 4099, 4111, 4127, 4129, 4133, 4139,
    4153, 4157, 4159, 4177, 4201, 4211, 4217, 4219, 4229, 4231, 4241, 4243, 4253, 4259, 4261, 4271, 4273, 4283, 4289,
    4297, 4327, 4337, 4339, 4349, 4357, 4363, 4373, 4391, 4397, 4409, 4421, 4423, 4441, 4447, 4451, 4457, 4463, 4481,
    4483, 4493, 4507, 4513, 4517, 4519, 4523, 4547, 4549, 4561, 4567, 4583, 4591, 4597, 4603, 4621, 4637, 4639, 4643,
    4649, 4651, 4657, 4663, 4673, 4679, 4691, 4703, 4721, 4723, 4729, 4733, 4751, 4759, 4783, 4787, 4789, 4793, 4799,
    4801, 4813, 4817, 4831, 4861, 4871, 4877, 4889, 4903, 4909, 4919, 4931, 4933, 4937, 4943, 4951, 4957, 4967, 4969,
    4973, 4987, 4993, 4999, 5003, 5009, 5011, 5021, 5023, 5039, 5051, 5059, 5077, 5081, 5087, 5099, 5101, 5107, 5113,
    5119, 5147, 5153, 5167, 5171, 5179, 5189, 5197, 5209, 5227, 5231, 5233, 5237, 5261, 5273, 5279, 5281, 5297, 5303,
    5309, 5323, 5333, 5347, 5351, 5381, 5387, 5393, 5399, 5407, 5413, 5417, 5419, 5431, 5437, 5441, 5443, 5449, 5471,
    5477, 5479, 5483, 5501, 5503, 5507, 5519, 5521, 5527, 5531, 5557, 5563, 5569, 5573, 5581, 5591, 5623, 5639, 5641,
    5647, 5651, 5653, 5657, 5659, 5669, 5683, 5689, 5693, 5701, 5711, 5717, 5737, 5741, 5743, 5749, 5779, 5783, 5791,
    5801, 5807, 5813, 5821, 5827, 5839, 5843, 5849, 5851, 5857, 5861, 5867, 5869, 5879, 5881, 5897, 5903, 5923, 5927,
    5939, 5953, 5981, 5987, 6007, 6011, 6029, 6037, 6043, 6047, 6053, 6067, 6073, 6079, 6089, 6091, 6101, 6113, 6121,
    6131, 6133, 6143, 6151, 6163, 6173, 6197, 6199, 6203, 6211, 6217, 6221, 6229, 6247, 6257, 6263, 6269, 6271, 6277,
    6287, 6299, 6301, 6311, 6317, 6323, 6329, 6337, 6343, 6353, 6359, 6361, 6367, 6373, 6379, 6389, 6397, 6421, 6427,
    6449, 6451, 6469, 6473, 6481, 6491, 6521, 6529, 6547, 6551, 6553, 6563, 6569, 6571, 6577, 6581, 6599, 6607, 6619,
    6637, 6653, 6659, 6661, 6673, 6679, 6689, 6691, 6701, 6703, 6709, 6719, 6733, 6737, 6761, 6763, 6779, 6781, 6791,
    6793, 6803, 6823, 6827, 6829, 6833, 6841, 6857, 6863, 6869, 6871, 6883, 6899, 6907, 6911, 6917, 6947, 6949, 6959,
    6961, 6967, 6971, 6977, 6983, 6991, 6997, 7001, 7013, 7019, 7027, 7039, 7043, 7057, 7069, 7079, 7103, 7109, 7121,
    7127, 7129, 7151, 7159, 7177, 7187, 7193, 7207, 7211, 7213, 7219, 7229, 7237, 7243, 7247, 7253, 7283, 7297, 7307,
    7309, 7321, 7331, 7333, 7349, 7351, 7369, 7393, 7411, 7417, 7433, 7451, 7457, 7459, 7477, 7481, 7487, 7489, 7499,
    7507, 7517, 7523, 7529, 7537, 7541, 7547, 7549, 7559, 7561, 7573, 7577, 7583, 7589, 7591, 7603, 7607, 7621, 7639,
    7643, 7649, 7669, 7673, 7681, 7687, 7691, 7699, 7703, 7717, 7723, 7727, 7741, 7753, 7757, 7759, 7789, 7793, 7817,
    7823, 7829, 7841, 7853, 7867, 7873, 7877, 7879, 7883, 7901, 7907, 7919, 7927, 7933, 7937, 7949, 7951, 7963, 7993,
    8009, 8011, 8017, 8039, 8053, 8059, 8069, 8081, 8087, 8089, 8093, 8101, 8111, 8117, 8123, 8147, 8161,
};

namespace {

// The product of the 132 odd primes from 3 to 751 (1037 bits).
const BN_ULONG kSmallFactorsLimbs[17] = {
    UINT64_C(0xc43093333ef4e3e1), UINT64_C(0x71161eb6cd2d655f), UINT64_C(0x95e2238c0bf94862),
    UINT64_C(0x3eb233d324f7912b), UINT64_C(0x6b55514bbf26c483), UINT64_C(0x0a84d8175a144871),
    UINT64_C(0x77d12fee9b82210a), UINT64_C(0xdb5b93c297f050b3), UINT64_C(0x4acad6b94d6c026b),
    UINT64_C(0xeb7751f354aec893), UINT64_C(0xdba5336836bc85c4), UINT64_C(0xd85a1b287f5ec78e),
    UINT64_C(0x2eb072d86b322244), UINT64_C(0xbba511125e2b3aea), UINT64_C(0x36ed1a6c0e2486bf),
    UINT64_C(0x5f270460ec0c5727), UINT64_C(0x00000000000017b1),
};
BIGNUM g_small_factors;
CRYPTO_once_t g_small_factors_once = CRYPTO_ONCE_INIT;

constexpr int kMillerRabinMinRounds = 16;

// Primes up to 8161 for numbers above 1024 bits, up to 3671 otherwise.
size_t num_trial_division_primes(const BIGNUM* n) {
  return n->width * BN_BITS2 > 1024 ? BN_PRIME_TABLE_SIZE : BN_PRIME_TABLE_SIZE / 2;
}

}  // namespace

const BIGNUM* bn_small_factors(void) {
  CRYPTO_once(&g_small_factors_once, [] { bn_set_static_words(&g_small_factors, kSmallFactorsLimbs, 17); });
  return &g_small_factors;
}

int BN_prime_checks_for_size(int bits) {
  if (bits >= 3747) return 3;
  if (bits >= 1345) return 4;
  if (bits >= 476) return 5;
  if (bits >= 400) return 6;
  if (bits >= 347) return 7;
  if (bits >= 308) return 8;
  if (bits >= 55) return 27;
  return 34;
}

BN_GENCB* BN_GENCB_new(void) {
  return static_cast<BN_GENCB*>(OPENSSL_zalloc(sizeof(BN_GENCB)));
}

void BN_GENCB_free(BN_GENCB* cb) {
  OPENSSL_free(cb);
}

int BN_GENCB_call(BN_GENCB* cb, int event, int n) {
  if (cb == nullptr) return 1;
  if (cb->type == BN_GENCB_GENERATED) return cb->callback(event, n, cb);
  return 0;
}

int bn_odd_number_is_obviously_composite(const BIGNUM* bn) {
  const size_t num_primes = num_trial_division_primes(bn);
  for (size_t i = 1; i < num_primes; i++) {
    if (bn_mod_u16_consttime(bn, kPrimes[i]) == 0) return !BN_is_word(bn, kPrimes[i]);
  }
  return 0;
}

int bn_miller_rabin_init(BN_MILLER_RABIN* miller_rabin, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  const BIGNUM* w = &mont->N;
  miller_rabin->w1 = BN_CTX_get(ctx);
  miller_rabin->m = BN_CTX_get(ctx);
  miller_rabin->one_mont = BN_CTX_get(ctx);
  miller_rabin->w1_mont = BN_CTX_get(ctx);
  if (miller_rabin->w1_mont == nullptr) return 0;
  // w - 1 = 2^a · m with m odd; everything but the bit length is kept secret.
  if (!bn_usub_consttime(miller_rabin->w1, w, BN_value_one())) return 0;
  miller_rabin->a = BN_count_low_zero_bits(miller_rabin->w1);
  if (!bn_rshift_secret_shift(miller_rabin->m, miller_rabin->w1, miller_rabin->a, ctx)) return 0;
  miller_rabin->w_bits = static_cast<int>(BN_num_bits(w));
  if (!bn_one_to_montgomery(miller_rabin->one_mont, mont, ctx) ||
      !bn_usub_consttime(miller_rabin->w1_mont, w, miller_rabin->one_mont)) {
    return 0;
  }
  return 1;
}

int bn_miller_rabin_iteration(const BN_MILLER_RABIN* miller_rabin, int* out_is_possibly_prime, const BIGNUM* b,
                              const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  if (z == nullptr || !BN_mod_exp_mont_consttime(z, b, miller_rabin->m, &mont->N, ctx, mont) ||
      !BN_to_montgomery(z, z, mont, ctx)) {
    goto err;
  }
  {
    BN_ULONG is_possibly_prime = 0u - static_cast<BN_ULONG>(BN_equal_consttime(z, miller_rabin->one_mont) |
                                                            BN_equal_consttime(z, miller_rabin->w1_mont));
    for (int j = 1; j < miller_rabin->w_bits; j++) {
      if (constant_time_declassify_int(
              static_cast<int>(constant_time_eq_w(j, miller_rabin->a) & ~is_possibly_prime & 1))) {
        break;  // z^(2^a·m) reached without passing -1: composite
      }
      if (!BN_mod_mul_montgomery(z, z, z, mont, ctx)) goto err;
      const BN_ULONG z_is_w1_mont = 0u - static_cast<BN_ULONG>(BN_equal_consttime(z, miller_rabin->w1_mont));
      is_possibly_prime |= z_is_w1_mont;
      const BN_ULONG z_is_one_mont = 0u - static_cast<BN_ULONG>(BN_equal_consttime(z, miller_rabin->one_mont));
      if (constant_time_declassify_int(static_cast<int>(z_is_one_mont & ~is_possibly_prime & 1))) {
        break;  // a non-trivial square root of 1: composite
      }
    }
    *out_is_possibly_prime = static_cast<int>(is_possibly_prime & 1);
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_primality_test(int* out_is_probably_prime, const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division,
                      BN_GENCB* cb) {
  *out_is_probably_prime = 0;
  if (BN_cmp(w, BN_value_one()) <= 0) return 1;
  if (!BN_is_odd(w)) {
    *out_is_probably_prime = BN_is_word(w, 2);
    return 1;
  }
  if (BN_is_word(w, 3)) {
    *out_is_probably_prime = 1;
    return 1;
  }
  if (do_trial_division) {
    const size_t num_primes = num_trial_division_primes(w);
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(w, kPrimes[i]) == 0) {
        *out_is_probably_prime = BN_is_word(w, kPrimes[i]);
        return 1;
      }
    }
    if (!BN_GENCB_call(cb, 1, -1)) return 0;
  }
  if (checks == 0) checks = BN_prime_checks_for_size(static_cast<int>(BN_num_bits(w)));

  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return 0;
    ctx = new_ctx;
  }
  int ret = 0;
  BN_MONT_CTX* mont = nullptr;
  BN_CTX_start(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BN_MILLER_RABIN miller_rabin;
  if (b == nullptr || (mont = BN_MONT_CTX_new_consttime(w, ctx)) == nullptr ||
      !bn_miller_rabin_init(&miller_rabin, mont, ctx)) {
    goto err;
  }
  {
    // Rounds continue until `checks` of them had uniformly drawn witnesses, and
    // at least the minimum count ran, so that the count reveals nothing of w.
    BN_ULONG uniform_iterations = 0;
    for (int i = 1; constant_time_declassify_int(
             static_cast<int>((constant_time_lt_w(static_cast<BN_ULONG>(i), kMillerRabinMinRounds + 1) |
                               constant_time_lt_w(uniform_iterations, static_cast<BN_ULONG>(checks))) &
                              1));
         i++) {
      int is_uniform;
      if (!bn_rand_secret_range(b, &is_uniform, 2, miller_rabin.w1)) goto err;
      int is_possibly_prime = 0;
      if (!bn_miller_rabin_iteration(&miller_rabin, &is_possibly_prime, b, mont, ctx)) goto err;
      if (!is_possibly_prime) {
        *out_is_probably_prime = 0;
        ret = 1;
        goto err;
      }
      if (!BN_GENCB_call(cb, 1, i - 1)) goto err;
      uniform_iterations += static_cast<BN_ULONG>(is_uniform);
    }
    YWK_ASSERT(uniform_iterations >= static_cast<BN_ULONG>(checks));
    *out_is_probably_prime = 1;
    ret = 1;
  }
err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

int BN_is_prime_fasttest_ex(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division, BN_GENCB* cb) {
  int is_probably_prime;
  if (!BN_primality_test(&is_probably_prime, w, checks, ctx, do_trial_division, cb)) return -1;
  return is_probably_prime;
}

int BN_enhanced_miller_rabin_primality_test(int* out_result, const BIGNUM* w, int checks, BN_CTX* ctx, BN_GENCB* cb) {
  if (!BN_is_odd(w) || BN_cmp_word(w, 3) <= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  if (checks == 0) checks = BN_prime_checks_for_size(static_cast<int>(BN_num_bits(w)));
  int ret = 0;
  BN_MONT_CTX* mont = nullptr;
  BN_CTX_start(ctx);
  BIGNUM* w1 = BN_CTX_get(ctx);
  BIGNUM* w3 = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  if (x1 == nullptr || !BN_copy(w1, w) || !BN_sub_word(w1, 1) || !BN_copy(w3, w) || !BN_sub_word(w3, 3)) goto err;
  {
    int a = 0;
    while (!BN_is_bit_set(w1, a)) a++;
    if (!BN_rshift(m, w1, a)) goto err;
    mont = BN_MONT_CTX_new_for_modulus(w, ctx);
    if (mont == nullptr) goto err;
    for (int i = 1; i <= checks; i++) {
      // b uniform in [2, w-1).
      if (!BN_rand_range_ex(b, 2, w1)) goto err;
      if (!BN_gcd(g, b, w, ctx)) goto err;
      if (BN_cmp_word(g, 1) > 0) {
        *out_result = PRIMALITY_COMPOSITE_WITH_FACTOR;
        ret = 1;
        goto err;
      }
      if (!BN_mod_exp_mont(z, b, m, w, ctx, mont)) goto err;
      bool passed = BN_is_one(z) || BN_cmp(z, w1) == 0;
      bool composite = false;
      if (!passed) {
        for (int j = 1; j < a; j++) {
          if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) goto err;
          if (BN_cmp(z, w1) == 0) {
            passed = true;
            break;
          }
          if (BN_is_one(z)) {
            composite = true;
            break;
          }
        }
        if (!passed && !composite) {
          if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) goto err;
          if (!BN_is_one(z) && !BN_copy(x, z)) goto err;
          composite = true;
        }
      }
      if (composite) {
        if (!BN_copy(x1, x) || !BN_sub_word(x1, 1) || !BN_gcd(g, x1, w, ctx)) goto err;
        *out_result = BN_cmp_word(g, 1) > 0 ? PRIMALITY_COMPOSITE_WITH_FACTOR : PRIMALITY_COMPOSITE_NOT_PRIME_POWER;
        ret = 1;
        goto err;
      }
      if (!BN_GENCB_call(cb, 1, i - 1)) goto err;
    }
    *out_result = PRIMALITY_PROBABLY_PRIME;
    ret = 1;
  }
err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  return ret;
}

namespace {

int probable_prime(BIGNUM* rnd, int bits) {
  do {
    if (!BN_rand(rnd, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD)) return 0;
  } while (bn_odd_number_is_obviously_composite(rnd));
  return 1;
}

int probable_prime_dh(BIGNUM* rnd, int bits, const BIGNUM* add, const BIGNUM* rem, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  if (t1 == nullptr || !BN_rand(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(nullptr, t1, rnd, add, ctx) || !BN_sub(rnd, rnd, t1)) {
    goto err;
  }
  if (rem == nullptr ? !BN_add_word(rnd, 1) : !BN_add(rnd, rnd, rem)) goto err;
  {
    const size_t num_primes = num_trial_division_primes(rnd);
  loop:
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(rnd, kPrimes[i]) <= 1) {
        if (!BN_add(rnd, rnd, add)) goto err;
        goto loop;
      }
    }
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int probable_prime_dh_safe(BIGNUM* p, int bits, const BIGNUM* padd, const BIGNUM* rem, BN_CTX* ctx) {
  int ret = 0;
  bits--;
  BN_CTX_start(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* qadd = BN_CTX_get(ctx);
  if (qadd == nullptr || !BN_rshift1(qadd, padd) || !BN_rand(q, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(nullptr, t1, q, qadd, ctx) || !BN_sub(q, q, t1)) {
    goto err;
  }
  if (rem == nullptr) {
    if (!BN_add_word(q, 1)) goto err;
  } else {
    if (!BN_rshift1(t1, rem) || !BN_add(q, q, t1)) goto err;
  }
  // p = 2q + 1
  if (!BN_lshift1(p, q) || !BN_add_word(p, 1)) goto err;
  {
    const size_t num_primes = num_trial_division_primes(p);
  loop:
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(p, kPrimes[i]) == 0 || bn_mod_u16_consttime(q, kPrimes[i]) == 0) {
        if (!BN_add(p, p, padd) || !BN_add(q, q, qadd)) goto err;
        goto loop;
      }
    }
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem, BN_GENCB* cb) {
  if (bits < 2 || (bits == 2 && safe)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BITS_TOO_SMALL);
    return 0;
  }
  const int checks = BN_prime_checks_for_size(bits);
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  int found = 0;
  int c1 = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) goto err;
  for (;;) {
    if (add == nullptr) {
      if (!probable_prime(ret, bits)) goto err;
    } else if (safe) {
      if (!probable_prime_dh_safe(ret, bits, add, rem, ctx)) goto err;
    } else {
      if (!probable_prime_dh(ret, bits, add, rem, ctx)) goto err;
    }
    if (!BN_GENCB_call(cb, 0, c1++)) goto err;
    if (!safe) {
      const int i = BN_is_prime_fasttest_ex(ret, checks, ctx, 0, cb);
      if (i == -1) goto err;
      if (i == 0) continue;
    } else {
      // Both p and (p-1)/2 must pass every round.
      if (!BN_rshift1(t, ret)) goto err;
      bool composite = false;
      for (int i = 0; i < checks; i++) {
        int j = BN_is_prime_fasttest_ex(ret, 1, ctx, 0, nullptr);
        if (j == -1) goto err;
        if (j == 0) {
          composite = true;
          break;
        }
        j = BN_is_prime_fasttest_ex(t, 1, ctx, 0, nullptr);
        if (j == -1) goto err;
        if (j == 0) {
          composite = true;
          break;
        }
        if (!BN_GENCB_call(cb, 1, i)) goto err;
      }
      if (composite) continue;
    }
    found = 1;
    break;
  }
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return found;
}
