// Differential test of the extended-precision backends on the operations the
// model uses: the software type (SoftExt, the portable backend), the x87 unit
// through long double (the native backend, where the CPU has one) and GNU
// MPFR at 64-bit precision, which rounds every operation correctly by
// construction. All three must agree bit for bit: conversions from the
// model's integer and floating types, + - * /, comparisons, one rounding to
// float (subnormal and infinite results included) and truncation to int32.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/extended.h"
#include "common/soft_extended.h"
#include "dmc/ensemble.h"
#include "dmc/machine.h"

#if defined(MARBEX_HAVE_MPFR)
#include <mpfr.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
#define MARBEX_HAVE_X87 1
#endif

namespace marbex {
namespace {

// --- The backends behind one interface --------------------------------------

template <class T>
struct Arith;

template <>
struct Arith<SoftExt> {
  static SoftExt of(float v) { return SoftExt::fromFloat(v); }
  static SoftExt of(double v) { return SoftExt::fromDouble(v); }
  static SoftExt of(int32_t v) { return SoftExt::fromInt32(v); }
  static SoftExt of(uint32_t v) { return SoftExt::fromUint32(v); }
  static SoftExt from(const SoftExt& v) { return v; }
  static float narrow(const SoftExt& v) { return v.toFloat(); }
  static int32_t trunc(const SoftExt& v) { return v.truncI32(); }
  static SoftExt canon(const SoftExt& v) { return v; }
};

#if defined(MARBEX_HAVE_X87)
template <>
struct Arith<long double> {
  static long double of(float v) { return v; }
  static long double of(double v) { return v; }
  static long double of(int32_t v) { return v; }
  static long double of(uint32_t v) { return v; }
  static long double from(const SoftExt& v) {
    uint16_t top = v.negative() ? 0x8000 : 0;
    if (v.isInf() || v.isNaN())
      top |= 0x7fff;
    else if (v.significand() != 0)
      top |= static_cast<uint16_t>(v.exponent() + 16383);
    unsigned char bytes[sizeof(long double)] = {};
    const uint64_t sig = v.significand();
    std::memcpy(bytes, &sig, 8);
    std::memcpy(bytes + 8, &top, 2);
    long double r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
  }
  static float narrow(long double v) { return static_cast<float>(v); }
  static int32_t trunc(long double v) {
#if defined(MARBEX_ARITHMETIC_PORTABLE)
    return static_cast<int32_t>(v);
#else
    return truncI32(v);  // the native backend's own conversion
#endif
  }
  static SoftExt canon(long double v) {
    uint64_t sig;
    uint16_t top;
    std::memcpy(&sig, &v, 8);
    std::memcpy(&top, reinterpret_cast<const unsigned char*>(&v) + 8, 2);
    const bool neg = (top >> 15) != 0;
    const int32_t biased = top & 0x7fff;
    if (biased == 0x7fff) {
      if (sig == (uint64_t(1) << 63)) return SoftExt::fromFloat(neg ? -INFINITY : INFINITY);
      return SoftExt::fromFloat(neg ? -NAN : NAN);
    }
    EXPECT_TRUE(biased != 0 || sig == 0) << "x87 denormal: outside the range the model reaches";
    return SoftExt::fromParts(neg, biased - 16383, sig);
  }
};
#endif

#if defined(MARBEX_HAVE_MPFR)
// An MPFR number of 64-bit precision; every operation rounds to nearest even.
class Mp {
 public:
  Mp() {
    mpfr_init2(v_, 64);
    mpfr_set_zero(v_, 1);
  }
  Mp(const Mp& o) {
    mpfr_init2(v_, 64);
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  Mp& operator=(const Mp& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Mp() { mpfr_clear(v_); }
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

#define MARBEX_MP_OP(op, fn)                        \
  friend Mp operator op(const Mp& a, const Mp& b) { \
    Mp r;                                           \
    fn(r.v_, a.v_, b.v_, MPFR_RNDN);                \
    return r;                                       \
  }
  MARBEX_MP_OP(+, mpfr_add)
  MARBEX_MP_OP(-, mpfr_sub)
  MARBEX_MP_OP(*, mpfr_mul)
  MARBEX_MP_OP(/, mpfr_div)
#undef MARBEX_MP_OP
  Mp operator-() const {
    Mp r;
    mpfr_neg(r.v_, v_, MPFR_RNDN);
    return r;
  }
  friend bool operator==(const Mp& a, const Mp& b) { return mpfr_equal_p(a.v_, b.v_); }
  friend bool operator<(const Mp& a, const Mp& b) { return mpfr_less_p(a.v_, b.v_); }
  friend bool operator>(const Mp& a, const Mp& b) { return mpfr_greater_p(a.v_, b.v_); }
  friend bool operator<=(const Mp& a, const Mp& b) { return mpfr_lessequal_p(a.v_, b.v_); }
  friend bool operator>=(const Mp& a, const Mp& b) { return mpfr_greaterequal_p(a.v_, b.v_); }

 private:
  mpfr_t v_;
};

template <>
struct Arith<Mp> {
  static Mp of(float v) {
    Mp r;
    mpfr_set_flt(r.get(), v, MPFR_RNDN);
    return r;
  }
  static Mp of(double v) {
    Mp r;
    mpfr_set_d(r.get(), v, MPFR_RNDN);
    return r;
  }
  static Mp of(int32_t v) {
    Mp r;
    mpfr_set_si(r.get(), v, MPFR_RNDN);
    return r;
  }
  static Mp of(uint32_t v) {
    Mp r;
    mpfr_set_ui(r.get(), v, MPFR_RNDN);
    return r;
  }
  static Mp from(const SoftExt& v) {
    Mp r;
    const int sign = v.negative() ? -1 : 1;
    if (v.isNaN())
      mpfr_set_nan(r.get());
    else if (v.isInf())
      mpfr_set_inf(r.get(), sign);
    else if (v.significand() == 0)
      mpfr_set_zero(r.get(), sign);
    else {
      // The significand in two exact halves, as MPFR's long integer may be 32 bits.
      Mp low;
      mpfr_set_ui_2exp(r.get(), static_cast<unsigned long>(v.significand() >> 32), v.exponent() - 31, MPFR_RNDN);
      mpfr_set_ui_2exp(low.get(), static_cast<unsigned long>(v.significand() & 0xffffffffu), v.exponent() - 63,
                       MPFR_RNDN);
      mpfr_add(r.get(), r.get(), low.get(), MPFR_RNDN);
      if (v.negative()) mpfr_neg(r.get(), r.get(), MPFR_RNDN);
    }
    return r;
  }
  static float narrow(const Mp& v) { return mpfr_get_flt(v.get(), MPFR_RNDN); }
  static int32_t trunc(const Mp& v) { return static_cast<int32_t>(mpfr_get_si(v.get(), MPFR_RNDZ)); }
  static SoftExt canon(const Mp& v) {
    if (mpfr_nan_p(v.get())) return SoftExt::fromFloat(NAN);
    const bool neg = mpfr_signbit(v.get()) != 0;
    if (mpfr_inf_p(v.get())) return SoftExt::fromFloat(neg ? -INFINITY : INFINITY);
    if (mpfr_zero_p(v.get())) return SoftExt::fromParts(neg, 0, 0);
    // |v| = m * 2^e with 1/2 <= m < 1: the significand is |v| * 2^(64 - e).
    const mpfr_exp_t e = mpfr_get_exp(v.get());
    Mp scaled;
    mpfr_abs(scaled.get(), v.get(), MPFR_RNDN);
    mpfr_mul_2si(scaled.get(), scaled.get(), static_cast<long>(32 - e), MPFR_RNDN);
    Mp high, low;
    mpfr_trunc(high.get(), scaled.get());
    mpfr_sub(low.get(), scaled.get(), high.get(), MPFR_RNDN);
    mpfr_mul_2si(low.get(), low.get(), 32, MPFR_RNDN);
    const uint64_t sig = (uint64_t(mpfr_get_ui(high.get(), MPFR_RNDN)) << 32) | mpfr_get_ui(low.get(), MPFR_RNDN);
    return SoftExt::fromParts(neg, static_cast<int32_t>(e - 1), sig);
  }
};
#endif

// --- Comparing the backends -------------------------------------------------

// The canonical form of a result: extended values by their bits (NaNs by
// being NaN), floats by their bit pattern, integers and booleans as they are.
std::string show(const SoftExt& v) {
  std::ostringstream s;
  if (v.isNaN())
    s << "NaN";
  else
    s << v;
  return s.str();
}
template <class T>
std::string canonical(const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    std::ostringstream s;
    s << std::hexfloat << v << " [0x" << std::hex << std::bit_cast<uint32_t>(v) << "]";
    return s.str();
  } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, bool>) {
    return std::to_string(v);
  } else {
    return show(Arith<T>::canon(v));
  }
}

// Evaluates f in every backend present and expects one answer. f is a
// generic lambda taking the backend's Arith as its template argument.
template <class F>
void expectAgree(const F& f, const std::string& what) {
  const std::string soft = canonical(f.template operator()<SoftExt>());
#if defined(MARBEX_HAVE_X87)
  EXPECT_EQ(soft, canonical(f.template operator()<long double>())) << what << ": software vs x87";
#endif
#if defined(MARBEX_HAVE_MPFR)
  EXPECT_EQ(soft, canonical(f.template operator()<Mp>())) << what << ": software vs MPFR";
#endif
}

// Every operation of the model on the pair (a, b), and the narrowing of each result.
void expectOperationsAgree(const SoftExt& a, const SoftExt& b) {
  const std::string ab = show(a) + ", " + show(b);
  expectAgree([&]<class T>() { return Arith<T>::from(a) + Arith<T>::from(b); }, "sum " + ab);
  expectAgree([&]<class T>() { return Arith<T>::from(a) - Arith<T>::from(b); }, "difference " + ab);
  expectAgree([&]<class T>() { return Arith<T>::from(a) * Arith<T>::from(b); }, "product " + ab);
  expectAgree([&]<class T>() { return Arith<T>::from(a) / Arith<T>::from(b); }, "quotient " + ab);
  expectAgree([&]<class T>() { return Arith<T>::narrow(Arith<T>::from(a) + Arith<T>::from(b)); }, "float(sum) " + ab);
  expectAgree([&]<class T>() { return Arith<T>::narrow(Arith<T>::from(a) * Arith<T>::from(b)); },
              "float(product) " + ab);
  expectAgree([&]<class T>() { return Arith<T>::narrow(Arith<T>::from(a) / Arith<T>::from(b)); },
              "float(quotient) " + ab);
  expectAgree(
      [&]<class T>() {
        const T x = Arith<T>::from(a), y = Arith<T>::from(b);
        return (x < y) << 0 | (x > y) << 1 | (x == y) << 2 | (x <= y) << 3 | (x >= y) << 4 | (x != y) << 5 |
               (x < -y) << 6;
      },
      "comparisons " + ab);
}

std::mt19937_64& rng() {
  static std::mt19937_64 r(20240617);
  return r;
}

SoftExt randomExt(int32_t lowExp, int32_t highExp) {
  const uint64_t sig = rng()() | (uint64_t(1) << 63);
  const int32_t e = lowExp + static_cast<int32_t>(rng()() % uint64_t(highExp - lowExp + 1));
  return SoftExt::fromParts(rng()() & 1, e, sig);
}
float randomFloat(int lowExp, int highExp) {  // positive, full 24-bit significand or subnormal
  const int e = lowExp + static_cast<int>(rng()() % uint64_t(highExp - lowExp + 1));
  return std::ldexp(static_cast<float>((rng()() >> 40) | (1u << 23)), e - 23);
}
SoftExt one() { return SoftExt::fromInt32(1); }

// --- Conversions into the extended type -----------------------------------

TEST(Conversions, FromTheModelsTypesAreExact) {
  const std::vector<float> floats = {0.0f,        -0.0f,    1.0f,      0.58f,        0.445f,        1.0f / 14,
                                     1.0f / 70,   1e-6f,    0.365893f, 0.563649f,    0.070456f,     16777216.0f,
                                     16777215.0f, FLT_MIN,  FLT_MAX,   FLT_TRUE_MIN, -FLT_TRUE_MIN, 0x1.fffffcp-127f,
                                     INFINITY,    -INFINITY};
  const std::vector<double> doubles = {
      0.0, -0.0, 0.5, 0.2, 0.3, 0.68, 0.001, 1e300, DBL_MIN, DBL_TRUE_MIN, -0x1.fffffffffffffp-1023, INFINITY};
  const std::vector<int32_t> ints = {0, 1, -1, 12, 65535, INT32_MAX, INT32_MIN, -16777216};
  const std::vector<uint32_t> uints = {0u, 1u, 0x80000000u, 0xffffffffu, 0xfffffffeu, 16777217u};
  for (float v : floats) expectAgree([&]<class T>() { return Arith<T>::of(v); }, "float " + canonical(v));
  for (double v : doubles) expectAgree([&]<class T>() { return Arith<T>::of(v); }, "double " + std::to_string(v));
  for (int32_t v : ints) expectAgree([&]<class T>() { return Arith<T>::of(v); }, "int32 " + std::to_string(v));
  for (uint32_t v : uints) expectAgree([&]<class T>() { return Arith<T>::of(v); }, "uint32 " + std::to_string(v));
  for (int i = 0; i < 2000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng()());
    const float f = std::bit_cast<float>(bits);
    if (!std::isnan(f)) expectAgree([&]<class T>() { return Arith<T>::of(f); }, "float " + canonical(f));
    const double d = std::bit_cast<double>(rng()());
    if (!std::isnan(d)) expectAgree([&]<class T>() { return Arith<T>::of(d); }, "double");
    expectAgree([&]<class T>() { return Arith<T>::of(static_cast<int32_t>(bits)); }, "int32");
    expectAgree([&]<class T>() { return Arith<T>::of(bits); }, "uint32");
  }
  // Through the model's own names, in whichever backend this build uses.
  for (float v : floats) EXPECT_EQ(std::bit_cast<uint32_t>(toFloat(ext(v))), std::bit_cast<uint32_t>(v));
  for (int32_t v : ints)
    if (v != INT32_MIN) {
      EXPECT_EQ(truncI32(ext(v)), v);
    }
  EXPECT_EQ(truncI32(ext(INT32_MIN) - ext(0.5)), INT32_MIN);
  EXPECT_EQ(truncI32(ext(INT32_MIN) + ext(0.5)), INT32_MIN + 1);
}

// --- + - * / and comparisons -------------------------------------------------

TEST(Operations, RandomOperandsAgree) {
  for (int i = 0; i < 20000; ++i) {
    // Same exponent range as the model's values, and close exponents, where
    // cancellation and carries happen.
    const SoftExt a = randomExt(-160, 160);
    const SoftExt b = i % 2 ? randomExt(-160, 160) : randomExt(a.exponent() - 66, a.exponent() + 2);
    expectOperationsAgree(a, b);
  }
}

// Operand shapes the model produces: probabilities in floats, float counts up
// to 2^24 (and tiny ones after many clones), 32-bit integer counts, weights
// that are 17th powers of scores.
TEST(Operations, ModelShapedOperandsAgree) {
  std::vector<SoftExt> values;
  for (int i = 0; i < 200; ++i) {
    values.push_back(SoftExt::fromFloat(randomFloat(-30, -1)));   // probabilities
    values.push_back(SoftExt::fromFloat(randomFloat(-149, 24)));  // float counts, subnormal to 2^24
    values.push_back(SoftExt::fromUint32(static_cast<uint32_t>(rng()())));
    values.push_back(SoftExt::fromFloat(static_cast<float>(std::pow(double(i % 185), 17.0))));
  }
  values.push_back(SoftExt::fromFloat(16777216.0f));
  values.push_back(SoftExt::fromUint32(0xffffffffu));
  values.push_back(SoftExt::fromFloat(0.0f));
  values.push_back(one());
  for (std::size_t i = 0; i < values.size(); ++i)
    for (std::size_t j = i % 7; j < values.size(); j += 7) expectOperationsAgree(values[i], values[j]);

  // The model's compound expressions, each written as in the model.
  for (int i = 0; i < 3000; ++i) {
    const float p = randomFloat(-24, -1), n0 = randomFloat(-140, 24), n1 = randomFloat(-140, 24);
    const float e = randomFloat(-10, 24);
    const int32_t low = static_cast<int32_t>(rng()() % (1u << 23)), high = low + 256 + int32_t(rng()() % (1u << 23));
    const uint32_t c0 = static_cast<uint32_t>(rng()() >> 33) + 1, c1 = static_cast<uint32_t>(rng()() >> 33) + 1;
    const std::string at = "p=" + canonical(p) + " n0=" + canonical(n0) + " n1=" + canonical(n1);
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          return A::trunc(A::of(low) + A::of(high - low - 1) * A::of(p));
        },
        "split " + at);
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          return A::narrow(A::of(n0) / (A::of(n0) + A::of(n1)));
        },
        "node p0 " + at);
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          const T r = A::of(A::narrow(A::of(e) / (A::of(n0) + A::of(n1)) * A::of(0.68)));
          return A::narrow(A::of(n0) - A::of(n0) * r);
        },
        "clone " + at);
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          return A::narrow(A::of(c0) / A::of(c0 + c1));
        },
        "sse");
    float weights[3];
    for (float& w : weights) w = static_cast<float>(std::pow(double(rng()() % 161), 17.0));
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          T num = A::of(0), den = A::of(0);
          for (int k = 0; k < 3; ++k) {
            num = num + A::of(std::min(p * float(k + 1), 1.0f)) * A::of(weights[k]);
            den = den + A::of(weights[k]);
          }
          return den == A::of(0) ? 0 : A::trunc(A::of(31) * (num / den));
        },
        "weighted bucket " + at);
    expectAgree(
        [&]<class T>() {
          using A = Arith<T>;
          return A::trunc(A::of(uint32_t(low)) * A::of(0.365893f) / A::of(12) - A::of(65535));
        },
        "history length");
  }
}

// An exact half of the last place goes to the even significand; a hair more
// or less goes to the nearer one.
TEST(Operations, TiesAtThe64BitRoundingPointGoToEven) {
  for (int i = 0; i < 500; ++i) {
    const uint64_t sig = rng()() | (uint64_t(1) << 63);
    const int32_t e = static_cast<int32_t>(rng()() % 200) - 100;
    const SoftExt a = SoftExt::fromParts(false, e, sig);
    const SoftExt halfUlp = SoftExt::fromParts(false, e - 64, uint64_t(1) << 63);
    const SoftExt moreThanHalf = SoftExt::fromParts(false, e - 64, (uint64_t(1) << 63) | 1);
    const SoftExt sum = a + halfUlp;
    const uint64_t expected = (sig & 1) ? sig + 1 : sig;  // sig + 1 may carry into the exponent
    if (expected != 0) {
      EXPECT_EQ(sum.significand(), expected) << show(a);
    } else {
      EXPECT_EQ(sum.exponent(), e + 1);
    }
    if (sig != uint64_t(1) << 63) {
      EXPECT_EQ((a - halfUlp).significand(), (sig & 1) ? sig - 1 : sig) << show(a);
    }
    if (sig != ~uint64_t(0)) {
      EXPECT_EQ((a + moreThanHalf).significand(), sig + 1) << show(a);
    }
    for (const SoftExt& b : {halfUlp, moreThanHalf, -halfUlp, -moreThanHalf}) expectOperationsAgree(a, b);
  }
  // Products whose 128-bit value ends exactly halfway: 1.5 * s with s = 2 mod 4.
  for (int i = 0; i < 500; ++i) {
    const uint64_t s = ((rng()() | (uint64_t(1) << 63)) & ~uint64_t(3)) | 2;
    const SoftExt a = SoftExt::fromParts(false, 0, uint64_t(3) << 62);
    const SoftExt b = SoftExt::fromParts(i % 2, 3, s);
    expectOperationsAgree(a, b);
    expectOperationsAgree(b, a);
  }
  // A power of two minus less than its last place: the difference gains a bit
  // in front, and bits far below decide a tie one place further down.
  for (int i = 0; i < 500; ++i) {
    const int32_t e = static_cast<int32_t>(rng()() % 100) - 50;
    const SoftExt power = SoftExt::fromParts(false, e, uint64_t(1) << 63);
    const uint64_t low = i % 4 == 0 ? 1 : i % 4 == 1 ? 0 : rng()() >> (rng()() % 64);
    const SoftExt below = SoftExt::fromParts(false, e - 64 - static_cast<int32_t>(i % 3), (uint64_t(1) << 63) | low);
    expectOperationsAgree(power, below);
    expectOperationsAgree(-power, below);
  }
  // Sums and differences of equal magnitudes: exact zero, positive in round to nearest.
  const SoftExt x = randomExt(-5, 5);
  EXPECT_FALSE((x - x).negative());
  EXPECT_FALSE((-x + x).negative());
  expectOperationsAgree(x, x);
  expectOperationsAgree(x, -x);
}

TEST(Operations, InfinitiesAndZeros) {
  const SoftExt inf = SoftExt::fromFloat(INFINITY), zero = SoftExt::fromFloat(0.0f), negZero = -zero;
  const std::vector<SoftExt> specials = {inf, -inf, zero, negZero, one(), -one(), randomExt(-100, 100)};
  for (const SoftExt& a : specials)
    for (const SoftExt& b : specials) expectOperationsAgree(a, b);
  EXPECT_TRUE((inf - inf).isNaN());
  EXPECT_TRUE((zero * inf).isNaN());
  EXPECT_TRUE((zero / zero).isNaN());
  EXPECT_TRUE((one() / zero).isInf());
  EXPECT_TRUE((one() / negZero).negative());
  // Beyond the largest x87 value the result is infinite.
  const SoftExt huge = SoftExt::fromParts(false, 16383, ~uint64_t(0));
  EXPECT_TRUE((huge + huge).isInf());
  EXPECT_TRUE((huge * SoftExt::fromInt32(2)).isInf());
  EXPECT_FALSE((huge * SoftExt::fromFloat(0.5f)).isInf());
}

// --- One rounding to float ----------------------------------------------------

TEST(ToFloat, HalfwayCasesAndBoundaries) {
  struct Case {
    const char* name;
    SoftExt value;
    float expected;
  };
  const uint64_t top = uint64_t(1) << 63;
  const std::vector<Case> cases = {
      {"2^-150, half the smallest subnormal, ties to 0", SoftExt::fromParts(false, -150, top), 0.0f},
      {"just above 2^-150", SoftExt::fromParts(false, -150, top | 1), FLT_TRUE_MIN},
      {"just below 2^-150", SoftExt::fromParts(false, -151, ~uint64_t(0)), 0.0f},
      {"3 * 2^-150 ties to 2^-148", SoftExt::fromParts(true, -149, top | (top >> 1)), -0x1p-148f},
      {"far below the subnormals", SoftExt::fromParts(false, -400, top), 0.0f},
      {"largest subnormal + half ties to FLT_MIN", SoftExt::fromParts(false, -127, ~uint64_t(0) << 40), FLT_MIN},
      {"FLT_MAX + half an ulp ties to infinity", SoftExt::fromParts(false, 127, ~uint64_t(0) << 39), INFINITY},
      {"FLT_MAX + a bit less than half", SoftExt::fromParts(false, 127, (~uint64_t(0) << 39) - 1), FLT_MAX},
      {"2^128", SoftExt::fromParts(true, 128, top), -INFINITY},
      {"1 + 2^-24 ties to 1", SoftExt::fromParts(false, 0, top | (uint64_t(1) << 39)), 1.0f},
      {"1 + 3 * 2^-24 ties to 1 + 2^-22", SoftExt::fromParts(false, 0, top | (uint64_t(3) << 39)), 1.0f + 0x1p-22f},
      {"1 + 2^-24 + 2^-63", SoftExt::fromParts(false, 0, top | (uint64_t(1) << 39) | 1), 1.0f + 0x1p-23f},
      {"single(0.58) + 1 ties to the even float below 1.58f", SoftExt::fromFloat(0.58f) + one(),
       std::nextafter(1.58f, 0.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(c.value.toFloat()), std::bit_cast<uint32_t>(c.expected)) << c.name;
    expectAgree([&]<class T>() { return Arith<T>::narrow(Arith<T>::from(c.value)); }, c.name);
  }
  // Around every kind of float: the halfway points and one extended ulp to either side.
  for (int i = 0; i < 3000; ++i) {
    const float f = i % 3 == 0 ? randomFloat(-149, -127) : i % 3 == 1 ? randomFloat(-126, 127) : randomFloat(-30, 24);
    const SoftExt x = SoftExt::fromFloat(i % 2 ? -f : f);
    if (f == FLT_MAX) continue;
    const SoftExt next = SoftExt::fromFloat(std::nextafter(i % 2 ? -f : f, i % 2 ? -INFINITY : INFINITY));
    const SoftExt mid = (x + next) * SoftExt::fromFloat(0.5f);  // exact: 25 significant bits
    const SoftExt extUlp = SoftExt::fromParts(false, mid.exponent() - 63, top);
    for (const SoftExt& v : {mid, mid + extUlp, mid - extUlp, x + extUlp, next - extUlp})
      expectAgree([&]<class T>() { return Arith<T>::narrow(Arith<T>::from(v)); }, "near " + canonical(f));
  }
}

// --- Truncation -------------------------------------------------------------

TEST(Truncation, TowardZero) {
  const uint64_t top = uint64_t(1) << 63;
  std::vector<SoftExt> values = {SoftExt::fromFloat(0.0f),
                                 -SoftExt::fromFloat(0.0f),
                                 SoftExt::fromFloat(0.999999f),
                                 SoftExt::fromFloat(-0.999999f),
                                 SoftExt::fromParts(false, 30, ~uint64_t(0)),  // just below 2^31
                                 SoftExt::fromParts(true, 31, top),
                                 SoftExt::fromParts(true, 31, top | 1),  // -2^31 and a hair more
                                 SoftExt::fromParts(false, -1, top),
                                 SoftExt::fromParts(true, 0, top | 1),
                                 SoftExt::fromFloat(16777216.0f),
                                 SoftExt::fromParts(false, 0, ~uint64_t(0))};  // 2 - 2^-63
  for (int i = 0; i < 3000; ++i) values.push_back(randomExt(-3, 30));
  for (const SoftExt& v : values) expectAgree([&]<class T>() { return Arith<T>::trunc(Arith<T>::from(v)); }, show(v));
  EXPECT_EQ(SoftExt::fromParts(false, 30, ~uint64_t(0)).truncI32(), INT32_MAX);
  EXPECT_EQ(SoftExt::fromParts(true, 31, top | 1).truncI32(), INT32_MIN);
  EXPECT_EQ(SoftExt::fromFloat(-2.75f).truncI32(), -2);
}

// A DMC edge count grows by a single-precision addition of 1 (plusOne); it
// must round as the extended sum rounded to a float.
TEST(EdgeCount, AddingOneMatchesTheExtendedSum) {
  std::vector<float> counts = {0.0f, FLT_TRUE_MIN, 0x1p-41f,    0x1p-40f,    0x1.000002p-40f, 0x1p-24f, 0x1.8p-24f,
                               0.5f, 1.0f,         16777215.0f, 16777216.0f, 16777217.0f * 2, 1e30f};
  for (int i = 0; i < 100000; ++i) counts.push_back(randomFloat(-149, 40));
  for (float c : counts) {
    const float reference = (SoftExt::fromFloat(c) + one()).toFloat();
    EXPECT_EQ(std::bit_cast<uint32_t>(DmcMachine::plusOne(c)), std::bit_cast<uint32_t>(reference)) << c;
  }
}

// Once a bit of a byte was mispredicted, pFinal moves towards 0.5 by a float
// fade in one single-precision addition or subtraction; each must round as
// the extended operation rounded to a float.
TEST(Fade, SinglePrecisionStepMatchesTheExtended) {
  std::vector<float> ps = {0.0f, FLT_TRUE_MIN, 1e-6f, std::nextafter(0.5f, 0.0f), 0.5f, 1.0f};
  for (int i = 0; i < 50000; ++i) ps.push_back(std::min(1.0f, randomFloat(-60, 0)));
  for (int m = 0; m < 8; ++m) {
    const float fade = (SoftExt::fromInt32(8 - m) * SoftExt::fromDouble(0.001)).toFloat();
    const SoftExt d = SoftExt::fromFloat(fade);
    for (float p : ps) {
      const SoftExt x = SoftExt::fromFloat(p);
      EXPECT_EQ(std::bit_cast<uint32_t>(p - fade), std::bit_cast<uint32_t>((x - d).toFloat())) << p << " m " << m;
      EXPECT_EQ(std::bit_cast<uint32_t>(p + fade), std::bit_cast<uint32_t>((x + d).toFloat())) << p << " m " << m;
    }
  }
}

// --- Ratios of counts ----------------------------------------------------------

// countRatio takes a single-precision shortcut below 2^24; it must round every
// ratio exactly as the extended division followed by toFloat.
TEST(CountRatio, MatchesTheExtendedDivision) {
  auto expectSame = [](uint32_t c0, uint32_t c1) {
    const float reference = (SoftExt::fromUint32(c0) / SoftExt::fromUint32(c0 + c1)).toFloat();
    EXPECT_EQ(std::bit_cast<uint32_t>(countRatio(c0, c1)), std::bit_cast<uint32_t>(reference))
        << c0 << " / (" << c0 << " + " << c1 << ")";
  };
  for (uint32_t c0 = 1; c0 <= 512; ++c0)
    for (uint32_t c1 = 1; c1 <= 512; ++c1) expectSame(c0, c1);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t total = 2 + static_cast<uint32_t>(rng()() % ((1u << 24) - 2));
    const uint32_t c0 = 1 + static_cast<uint32_t>(rng()() % (total - 1));
    expectSame(c0, total - c0);
  }
  // Both sides of the 2^24 boundary, where the shortcut ends.
  for (uint32_t total : {(1u << 24) - 1, 1u << 24, (1u << 24) + 1, (1u << 25) + 3, 4000000000u})
    for (uint32_t c0 : {1u, 3u, total / 3, total / 2, total - 1}) expectSame(c0, total - c0);
}

// --- Decisions of the DMC step ---------------------------------------------

// The clone test compares count sums in double precision; it must decide as
// the extended sums do, above all where the total lands on or next to e + rest
// and where one count is far smaller than the other.
TEST(CloneTest, DoublePrecisionDecidesAsTheExtendedSums) {
  int due = 0, notDue = 0;
  auto expectSame = [&](float n0, float n1, float e, int32_t rest) {
    const bool reference =
        SoftExt::fromFloat(n0) + SoftExt::fromFloat(n1) >= SoftExt::fromFloat(e) + SoftExt::fromInt32(rest);
    ASSERT_EQ(DmcMachine::cloneDue(n0, n1, e, rest), reference) << n0 << " + " << n1 << " vs " << e << " + " << rest;
    (reference ? due : notDue) += 1;
  };
  const int32_t rests[] = {1, 2, 4, 8, 9, 15, 16};
  for (int i = 0; i < 300000; ++i) {
    const int32_t rest = rests[rng()() % std::size(rests)];
    const float e = std::max(1.0f, randomFloat(0, 24));
    const double target = static_cast<double>(e) + rest;
    // One count near the target, the other making up the rest: exactly, a
    // little more or less, or a tiny amount (down to subnormals).
    const float big = i % 3 == 0 ? randomFloat(-30, 25) : static_cast<float>(target * (0.5 + 0.5 * (i % 7) / 6.0));
    const double gap = target - static_cast<double>(big);
    float small;
    switch (i % 4) {
      case 0:
        small = static_cast<float>(gap);
        break;
      case 1:
        small = std::nextafter(static_cast<float>(gap), 0.0f);
        break;
      case 2:
        small = std::nextafter(static_cast<float>(gap), 1e30f);
        break;
      default:
        small = randomFloat(-149, -20);
        break;
    }
    if (!(small >= 0)) small = -small;
    expectSame(big, small, e, rest);
    expectSame(small, big, e, rest);
  }
  EXPECT_GT(due, 1000);
  EXPECT_GT(notDue, 1000);
}

// Machine A's adaptive threshold compares the probability given to the bit
// with the double constants 0.2 and 0.3 by single-precision bounds on p0; it
// must choose as the extended comparison does.
TEST(AdaptiveThreshold, SinglePrecisionBoundsChooseAsExtended) {
  std::vector<float> ps = {0.0f, FLT_TRUE_MIN, 0x1p-41f, 0x1p-29f, 0.5f, 1.0f};
  for (double edge : {0.2, 0.3, 0.7, 0.8}) {
    float p = static_cast<float>(edge);
    for (int k = 0; k < 3; ++k) p = std::nextafter(p, 0.0f);
    for (int k = 0; k < 7; ++k, p = std::nextafter(p, 1.0f)) ps.push_back(p);
  }
  for (int i = 0; i < 100000; ++i) ps.push_back(std::min(1.0f, randomFloat(-149, 0)));
  for (float p : ps)
    for (int bit : {0, 1}) {
      const SoftExt given = bit == 0 ? SoftExt::fromFloat(p) : one() - SoftExt::fromFloat(p);
      const int32_t reference = given < SoftExt::fromDouble(0.2) ? 8 : given < SoftExt::fromDouble(0.3) ? 4 : 2;
      EXPECT_EQ(Ensemble::adaptiveThreshold(bit, p), reference) << p << " bit " << bit;
    }
}

// magnitude() stands for v < 0 ? -v : v where the model compares it with a
// positive bound; every such comparison must come out the same, at the
// bounds, next to them, at zeros of both signs, infinities and NaNs.
TEST(Magnitude, ComparesAsTheSignTest) {
  std::vector<Ext> values = {ext(0),
                             -ext(0),
                             ext(std::numeric_limits<float>::infinity()),
                             -ext(std::numeric_limits<float>::infinity()),
                             ext(std::numeric_limits<float>::quiet_NaN()),
                             -ext(std::numeric_limits<float>::quiet_NaN()),
                             ext(FLT_TRUE_MIN),
                             -ext(FLT_TRUE_MIN)};
  const float bounds[] = {0.445f, 0.5f};
  for (float bound : bounds) {
    float v = bound;
    for (int k = 0; k < 3; ++k) v = std::nextafter(v, 0.0f);
    for (int k = 0; k < 7; ++k, v = std::nextafter(v, 1.0f)) {
      values.push_back(ext(v));
      values.push_back(-ext(v));
      values.push_back(ext(v) - ext(0.5));  // as the mixer forms its distances from 1/2
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const Ext v = ext(randomFloat(-30, 1)) - ext(randomFloat(-30, 1));
    values.push_back(v);
  }
  for (const Ext& v : values)
    for (float bound : bounds) {
      const Ext reference = v < 0 ? -v : v;
      EXPECT_EQ(magnitude(v) > ext(bound), reference > ext(bound));
      EXPECT_EQ(magnitude(v) < ext(bound), reference < ext(bound));
    }
}

}  // namespace
}  // namespace marbex
