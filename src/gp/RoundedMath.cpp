#include "gp/RoundedMath.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace korvane::gp {

namespace {

using u64 = uint64_t;
__extension__ typedef unsigned __int128 u128;

// The first 1344 bits of 2/pi after the binary point, most significant first
// (computed with integer arithmetic from Machin's formula). A double needs at
// most bit 969 + 192 of them.
constexpr u64 kTwoOverPi[] = {
    0xA2F9836E4E441529ULL, 0xFC2757D1F534DDC0ULL, 0xDB6295993C439041ULL, 0xFE5163ABDEBBC561ULL,
    0xB7246E3A424DD2E0ULL, 0x06492EEA09D1921CULL, 0xFE1DEB1CB129A73EULL, 0xE88235F52EBB4484ULL,
    0xE99C7026B45F7E41ULL, 0x3991D639835339F4ULL, 0x9C845F8BBDF9283BULL, 0x1FF897FFDE05980FULL,
    0xEF2F118B5A0A6D1FULL, 0x6D367ECF27CB09B7ULL, 0x4F463F669E5FEA2DULL, 0x7527BAC7EBE5F17BULL,
    0x3D0739F78A5292EAULL, 0x6BFB5FB11F8D5D08ULL, 0x56033046FC7B6BABULL, 0xF0CFBC209AF4361DULL,
    0xA9E391615EE61B08ULL,
};

constexpr long double kPiOver2 = 1.570796326794896619231321691639751442L;
// pi/2 as the sum of two extended numbers: 128 bits of it.
constexpr long double kPiOver2Hi = 0xc90fdaa22168c235p-63L;
constexpr long double kPiOver2Lo = -0xece675d1fc8f8cbbp-129L;

// 64 bits of 2/pi starting after bit `s` (bits count from 1 after the point).
u64 TwoOverPiBits(unsigned s) noexcept {
    const unsigned q = s / 64;
    const unsigned r = s % 64;
    return r == 0 ? kTwoOverPi[q] : (kTwoOverPi[q] << r) | (kTwoOverPi[q + 1] >> (64 - r));
}

// 64 bits of the 256-bit number p (p[0] lowest) starting at bit `pos`.
u64 Chunk(const u64* p, unsigned pos) noexcept {
    const unsigned q = pos / 64;
    const unsigned r = pos % 64;
    const u64 low = q < 4 ? p[q] : 0;
    const u64 high = q + 1 < 4 ? p[q + 1] : 0;
    return r == 0 ? low : (low >> r) | (high << (64 - r));
}

// Reduces |x| >= 0.5 to x - k*pi/2 = r * pi/2 with |r| <= 1/2 (Payne and
// Hanek's method with a 192-bit window of 2/pi). Returns false when r is too
// small to be known to 84 bits, which no double but a handful comes close to.
bool Reduce(double x, long double& reduced, unsigned& quadrant) noexcept {
    const u64 bits = std::bit_cast<u64>(x) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);  // |x| = m * 2^e
    const int e = biased - 1075;
    // Bits of 2/pi before s only add multiples of 4 to x * 2/pi.
    const unsigned s = e >= 2 ? static_cast<unsigned>(e - 2) : 0;
    const u64 w[3] = {TwoOverPiBits(s), TwoOverPiBits(s + 64), TwoOverPiBits(s + 128)};
    // p = m * window, 256 bits; x * 2/pi = p * 2^-(s + 192 - e) modulo 4.
    u64 p[4];
    u128 acc = static_cast<u128>(m) * w[2];
    p[0] = static_cast<u64>(acc);
    acc = (acc >> 64) + static_cast<u128>(m) * w[1];
    p[1] = static_cast<u64>(acc);
    acc = (acc >> 64) + static_cast<u128>(m) * w[0];
    p[2] = static_cast<u64>(acc);
    p[3] = static_cast<u64>(acc >> 64);
    const auto point = static_cast<unsigned>(static_cast<int>(s) + 192 - e);  // 190 .. 245
    quadrant = static_cast<unsigned>(Chunk(p, point)) & 3;
    u64 hi = Chunk(p, point - 64);
    u64 lo = Chunk(p, point - 128);
    bool negative = false;
    if (hi >> 63) {
        // Fraction of one half or more: round up to the next quadrant.
        negative = true;
        quadrant = (quadrant + 1) & 3;
        const u128 f = -((static_cast<u128>(hi) << 64) | lo);
        hi = static_cast<u64>(f >> 64);
        lo = static_cast<u64>(f);
    }
    if (hi < (u64{1} << 20)) return false;
    const long double f =
        (static_cast<long double>(hi) + static_cast<long double>(lo) * 0x1p-64L) * 0x1p-64L * kPiOver2;
    reduced = negative ? -f : f;
    return true;
}

// Reduces |x| < 2^29 the same way with pi/2 split in three parts (Cody and
// Waite): the first two have 34 bits, so that k times them is exact. Returns
// false when the reduced argument is too small to trust.
bool ReduceSmall(double x, long double& reduced, unsigned& quadrant) noexcept {
    constexpr long double kTwoOverPiLd = 0xa2f9836e4e44152ap-64L;
    constexpr long double p1 = 0xc90fdaa200000000p-63L;
    constexpr long double p2 = 0x85a308d300000000p-97L;
    constexpr long double p3 = 0x98cc51701b839a25p-132L;
    // Adding and taking away 1.5 * 2^63 rounds to an integer without
    // touching the x87 control word, which would stall the pipeline.
    constexpr long double kRound = 0x1.8p63L;
    const long double k = (x * kTwoOverPiLd + kRound) - kRound;
    const long double r = ((x - k * p1) - k * p2) - k * p3;
    if (!(std::fabs(r) >= 0x1p-40L)) return false;
    reduced = r;
    quadrant = static_cast<unsigned>(static_cast<int64_t>(static_cast<double>(k))) & 3;
    return true;
}

// Taylor series on |r| <= pi/4, summed in Estrin's order (fewer dependent
// steps than Horner's); the first omitted terms are below 2^-67 of the result.
long double SinSeries(long double r) noexcept {
    const long double z = r * r;
    const long double z2 = z * z;
    const long double z4 = z2 * z2;
    const long double q0 = -1.0L / 6 + z * (1.0L / 120);
    const long double q1 = -1.0L / 5040 + z * (1.0L / 362880);
    const long double q2 = -1.0L / 39916800 + z * (1.0L / 6227020800);
    const long double q3 = -1.0L / 1307674368000 + z * (1.0L / 355687428096000);
    const long double c8 = 1.0L / 121645100408832000;  // 1/19!
    const long double p = (q0 + z2 * q1) + z4 * ((q2 + z2 * q3) + z4 * c8);
    return r + r * z * p;
}

long double CosSeries(long double r) noexcept {
    const long double z = r * r;
    const long double z2 = z * z;
    const long double z4 = z2 * z2;
    const long double q0 = 1.0L / 2 - z * (1.0L / 24);
    const long double q1 = 1.0L / 720 - z * (1.0L / 40320);
    const long double q2 = 1.0L / 3628800 - z * (1.0L / 479001600);
    const long double q3 = 1.0L / 87178291200 - z * (1.0L / 20922789888000);
    const long double c8 = 1.0L / 6402373705728000;  // 1/18!
    const long double p = (q0 + z2 * q1) + z4 * ((q2 + z2 * q3) + z4 * c8);
    return 1.0L - z * p;
}

// True when every number within `margin` units of the last place of `a` (a
// long double, whose 64-bit significand has 11 bits more than a double's)
// rounds to the same double, which is then stored in `out`. Only a midpoint
// between two doubles can change the rounding, and those sit where the 11
// extra bits read 0x400: it is enough to look at how far they are from it.
bool RoundsTheSame(long double a, unsigned margin, double& out) noexcept {
    struct {
        u64 significand;
        uint16_t signAndExponent;
    } parts;
    static_assert(sizeof(long double) >= 10);
    std::memcpy(&parts, &a, 10);
    const int exponent = (parts.signAndExponent & 0x7FFF) - 16383;
    // Zero, tiny results and results near the top of the double range: the library's.
    if (exponent < -960 || exponent > 1022) return false;
    const u64 extra = parts.significand & 0x7FF;
    const u64 distance = extra > 0x400 ? extra - 0x400 : 0x400 - extra;
    if (distance <= margin) return false;
    out = static_cast<double>(a);
    return true;
}

// atan(k/32) for k = 0 .. 32 as the sum of two extended numbers (hi holds
// the first 64 bits, lo the next 64), computed with 300-bit arithmetic.
struct ExtendedPair {
    long double hi;
    long double lo;
};
constexpr ExtendedPair kArctangentOf32nds[33] = {
    {0.0L, 0.0L},
    {0xffeaaddd4bb12542p-69L, 0xef3aeedbb518c427p-134L},
    {0xffaaddb967ef4e37p-68L, -0xd361b48fc747cabbp-134L},
    {0xbf70c13017887461p-67L, -0xd953030f660f9313p-132L},
    {0xfeadd4d5617b6e33p-67L, -0xdda19d8305ddc422p-133L},
    {0x9eb77746331362c3p-66L, 0x8ec33a4a06c1fd0bp-131L},
    {0xbdcbda5e72d81134p-66L, 0xf6169f103938e90fp-131L},
    {0xdc86ba9493051023p-66L, -0x9de5a3e34aad0fd8p-134L},
    {0xfadbafc96406eb15p-66L, 0xdb8f3debef442fcbp-131L},
    {0x8c5fad185f8bc131p-65L, -0xd6e2dd3901df59ccp-131L},
    {0x9b13b9b83f5e5e6ap-65L, -0xe9512d9cb6143360p-131L},
    {0xa9856cca8e6a4edbp-65L, -0xcc901108104c2e7ep-130L},
    {0xb7b0ca0f26f78474p-65L, -0xeab9bdba460376fap-130L},
    {0xc59269ca50d92b6ep-65L, -0xbd1722dc15ebae44p-130L},
    {0xd327761e611fe5b6p-65L, 0x84f92bd2003ce26dp-130L},
    {0xe06da64a764f7c68p-65L, -0xe73849a619cd1ff1p-131L},
    {0xed63382b0dda7b45p-65L, 0xdfc88bd978751a07p-130L},
    {0xfa06e85aa0a0be5cp-65L, 0xcda478fabb91d984p-130L},
    {0x832bf4a6d9867e2ap-64L, 0x96d41396c34a2b82p-129L},
    {0x892aecdfde9547b5p-64L, 0x94478fc472b4afb9p-132L},
    {0x8f005d5ef7f59f9bp-64L, 0xb906bc2ccb886e8fp-129L},
    {0x94ac72c9847186f6p-64L, 0xc6279c9fbc5197c8p-131L},
    {0x9a2f80e671bdda20p-64L, 0x844df1c4409fe77ap-129L},
    {0x9f89fdc4f4b7a1edp-64L, -0xe96db3761f1fc40cp-133L},
    {0xa4bc7d1934f70924p-64L, 0xcd43f9522bed64f7p-131L},
    {0xa9c7abdc4830f5c9p-64L, -0xdd2af694830d9814p-129L},
    {0xaeac4c38b4d8c080p-64L, 0xa392f179f2903850p-131L},
    {0xb36b31c91f043691p-64L, 0xb20282e888c5f274p-129L},
    {0xb8053e2bc2319e74p-64L, -0xd3496ab7bd6eef0bp-130L},
    {0xbc7b5deae98af281p-64L, -0xafbb3fe45fc135c0p-130L},
    {0xc0ce85b8ac526641p-64L, -0xec453a7722da0bb6p-129L},
    {0xc4ffaffabf8fbd55p-64L, -0xe69785de86c3fbbdp-129L},
    {0xc90fdaa22168c235p-64L, -0xece675d1fc8f8cbbp-130L},
};

// atan u for |u| <= 1/64 by its Taylor series; the first omitted term,
// u^13/13, is below 2^-75 of the result.
long double ArctangentSeries(long double u) noexcept {
    const long double z = u * u;
    const long double p = -1.0L / 3 + z * (1.0L / 5 + z * (-1.0L / 7 + z * (1.0L / 9 + z * (-1.0L / 11))));
    return u + u * z * p;
}

// The logarithms' table: 128 intervals of z in [0x1.6955p-1, 2 * 0x1.6955p-1)
// (about 0.705 to 1.410), each with c, a 10-bit number near the reciprocal
// of its middle (1 in the interval holding 1), and -ln c and -log10 c as sums
// of two extended numbers computed with 300-bit arithmetic. z c - 1 stays
// within 2^-7.58 over each interval.
struct LogarithmEntry {
    double inverse;
    ExtendedPair ln;
    ExtendedPair log10;
};
constexpr LogarithmEntry kLogarithms[128] = {
    {1.412109375, -0xb0aeeda5f609e3e5p-65L, -0x90bc04b1b883edccp-130L, -0x997715ccc76b7215p-66L,
     0xd1307278a98ee4cep-131L},
    {1.40625, -0xae8dedfac04e5284p-65L, -0xd8e0f71ff84567cep-130L, -0x979db48e2d0005f2p-66L,
     0xb40f7e18ab1d2d0bp-131L},
    {1.3984375, -0xabb3b8ba2ad362a5p-65L, 0xa926be4cfa17f83ap-131L, -0x952374653dd14cabp-66L,
     0xc8a1f1c5fae5a22fp-133L},
    {1.390625, -0xa8d56c396fc1684ep-65L, -0x93d60cfaaf188ea8p-130L, -0x92a5a69af3e9e0ecp-66L,
     0xd4e00231aa823ea4p-132L},
    {1.3828125, -0xa5f2fcabbbc506dap-65L, -0xc9949f6fd8647ae5p-130L, -0x902440ef743bbaa9p-66L,
     -0xc136a75fdb302344p-131L},
    {1.375, -0xa30c5e10e2f613e8p-65L, -0xb7b37b33c734415ep-130L, -0x8d9f38f64a7bd5dep-66L,
     0x999b6be00bb67647p-132L},
    {1.3671875, -0xa0218434353f1de8p-65L, -0xc127df4c64a61590p-130L, -0x8b16841564e87c74p-66L,
     0xe5d0d6f16d975e15p-131L},
    {1.361328125, -0x9dee92758a5b5097p-65L, 0xb87376cb06079aa7p-131L, -0x892d8c79addc6f7ep-66L,
     -0xa0d4ad44d313dd0bp-131L},
    {1.353515625, -0x9afc32e49949f043p-65L, -0xc5796ad82ab887b7p-130L, -0x869e4ef39103c0fdp-66L,
     -0x9145226efde95d43p-132L},
    {1.345703125, -0x9805756831a85eadp-65L, -0xb75fcabafe29ab47p-132L, -0x840b466a2e854529p-66L,
     -0xb0264d102fcb3c19p-131L},
    {1.33984375, -0x95c981d5c4e924edp-65L, -0xa5013d6a95df5ac7p-131L, -0x821a7bfd8f983600p-66L,
     0xa55f2e06fe5754a6p-134L},
    {1.33203125, -0x92cb0086fbb1cf78p-65L, -0x893a8f8a1623059cp-130L, -0xff0169b51cab6b1fp-67L,
     0xc538acd67af6204fp-135L},
    {1.326171875, -0x90892acc30b05cf1p-65L, -0xe8a5430ebd41e067p-130L, -0xfb159c651d382dd9p-67L,
     -0xdf131f5ea8353683p-132L},
    {1.318359375, -0x8d82bc8f83da4573p-65L, -0x91d50e97d6d16f04p-131L, -0xf5d44982a8805510p-67L,
     -0xeb3beaf546df615cp-132L},
    {1.3125, -0x8b3ae55d5d30701dp-65L, 0xce0aa3be4747dc10p-132L, -0xf1de0d5870cff1ebp-67L,
     0x9d5ac0f8a7278b2dp-132L},
    {1.3046875, -0x882c5fcd7256a8c5p-65L, 0xbea96699c60f598dp-135L, -0xec8eac33554cdc63p-67L,
     0x993d5dc6f3ea6b64p-135L},
    {1.298828125, -0x85de66d86925e65ap-65L, 0xce88c812900924d3p-130L, -0xe88dc914bb19541bp-67L,
     -0xeb4a555e675c071ep-132L},
    {1.291015625, -0x82c79e381f5e2f33p-65L, 0xf348dab5c3c4a258p-130L, -0xe3300db191365a44p-67L,
     0xede71a43f9242a30p-133L},
    {1.28515625, -0x8073622d6a80e634p-65L, -0xd52e01202a62c0e1p-130L, -0xdf2449bb165fb4d0p-67L,
     -0xfe8dc2ec6e9d4e18p-132L},
    {1.279296875, -0xfc38d944aa82280ap-66L, -0xad6c8812d31a6049p-131L, -0xdb13ca157676e8a7p-67L,
     -0xc300fc9ba98f28d7p-132L},
    {1.2734375, -0xf7856e5ee2c9b291p-66L, 0xe435791ef9bd60a6p-132L, -0xd6fe83a0b5f037ecp-67L,
     0x915961189793a845p-132L},
    {1.265625, -0xf1383b7157972f4fp-66L, -0xa87ffe1fe9e155dcp-131L, -0xd1854eb04f7f4e14p-67L,
     -0xcc16befbd73492cfp-135L},
    {1.259765625, -0xec77c8d798eaefa0p-66L, -0xf26ce1f1d35c7688p-132L, -0xcd64b6e0babbae73p-67L,
     0x94031dd93264954ep-132L},
    {1.25390625, -0xe7b1aa704e2ee247p-66L, -0xd03eaadb4ab420eep-132L, -0xc93f320c07bc7f2dp-67L,
     0xd8c9497109e9c695p-132L},
    {1.248046875, -0xe2e5d2a1d721253cp-66L, 0x9a5d581c6bd2307ap-132L, -0xc514b4621c6a0a42p-67L,
     -0xfd496ef09fe85a25p-132L},
    {1.2421875, -0xde1433a16c66b150p-66L, 0xc62ede3c2ac3c3a8p-132L, -0xc0e531e82d224c14p-67L,
     0xe7b2c02a0e6508f1p-132L},
    {1.236328125, -0xd93cbf7231905dd6p-66L, 0x836805473dc14e2cp-131L, -0xbcb09e77ee03eae7p-67L,
     -0xf0e6542971b99f89p-134L},
    {1.23046875, -0xd45f67e44178c617p-66L, -0xf21b9cf1854562c1p-132L, -0xb876edbebf503b18p-67L,
     0x93ffb3a4141b9f75p-133L},
    {1.224609375, -0xcf7c1e93b4d19e91p-66L, 0xcfe737fe74af52a4p-131L, -0xb438133cd4c0501dp-67L,
     -0xe156fd0fa7dc10eap-133L},
    {1.21875, -0xca92d4e7a2b5a3b2p-66L, -0x983a9c5c4b3b1328p-134L, -0xaff4024457a7e549p-67L,
     -0xa9818c7456dd949fp-133L},
    {1.212890625, -0xc5a37c111b12d9f2p-66L, -0x816ebe4976314bfap-133L, -0xabaaadf883bfa7bap-67L,
     0xd5f96fc0ff2413aep-132L},
    {1.20703125, -0xc0ae050a1abf56b4p-66L, -0xdbfc62fd4e286b7cp-133L, -0xa75c094cbe6f1d34p-67L,
     -0xb95527024168be59p-133L},
    {1.201171875, -0xbbb2609479093a48p-66L, -0xd1e78f44cdccffe8p-133L, -0xa3080703a86d08dcp-67L,
     -0xe6d4588e33ba17d9p-135L},
    {1.1953125, -0xb6b07f38ce90e46bp-66L, 0xb89a3b345e43904cp-131L, -0x9eae99ae298bc658p-67L,
     0xf629bae38b85088cp-133L},
    {1.189453125, -0xb1a85145553abd81p-66L, -0xae058eba7333cd3fp-131L, -0x9a4fb3aa76859d7cp-67L,
     0xd7887d668e69af54p-133L},
    {1.18359375, -0xac99c6ccc1042e9ap-66L, -0xb7555d4a0c560e1fp-132L, -0x95eb4723109b8b3fp-67L,
     0x815a2017dbc226dfp-132L},
    {1.1796875, -0xa9372f1d0da1bd17p-66L, -0x803adc796334db7ap-132L, -0x92fa90af5aca4ef9p-67L,
     -0xa5fb46b8b787b55ap-132L},
    {1.173828125, -0xa41de667371eea52p-66L, -0xe47ec6d2c88e935fp-131L, -0x8e8ccf541dfdf1d3p-67L,
     -0x958f69cae129812dp-132L},
    {1.16796875, -0x9efe158766314e55p-66L, 0xea39f60405db40f0p-132L, -0x8a19618c8be83eefp-67L,
     0x9abb81664e9bdbb8p-132L},
    {1.162109375, -0x99d7ababb8727b33p-66L, 0xe80c6adb858234c7p-131L, -0x85a038bc995cb35cp-67L,
     0xde978f234ab6e65ap-132L},
    {1.158203125, -0x966507afaf92843ap-66L, 0x8d7f88fc0586ee44p-131L, -0x82a191dcbd4a3e08p-67L,
     0xdb5301453993bd2dp-133L},
    {1.15234375, -0x913378c852d65bebp-66L, 0xe1039fd85de115bbp-131L, -0xfc3d75da1e702eecp-68L,
     0xdbe4d825a7e51cc8p-134L},
    {1.146484375, -0x8bfb22c7e53087f6p-66L, 0xbdb0dc8fdff9a44bp-131L, -0xf32c01ce44347ea1p-68L,
     0xc01482ab32edaa87p-134L},
    {1.142578125, -0x887c721129cd898fp-66L, -0xf31a73e36fae01cdp-131L, -0xed19c5554c505cedp-68L,
     0xafc8a53e6eeef47dp-133L},
    {1.13671875, -0x8338a89652cb7151p-66L, 0xe6e051e6d9cf4c7ap-132L, -0xe3f46cc9a84fc5f2p-68L,
     0xeda16771e65fea46p-133L},
    {1.1328125, -0xff64898edf55d551p-67L, -0xe5199f9324e3bfe9p-132L, -0xddd4d02c6fec20d5p-68L,
     0x8693cbb76775df82p-133L},
    {1.126953125, -0xf4c5aa4b38a33ba4p-67L, -0x9c50e96a6605d8d7p-132L, -0xd49b3b1956c4b643p-68L,
     -0xf8d75ba4a7ce654cp-133L},
    {1.12109375, -0xea189eb3659aeaf2p-67L, -0xdd951d90fa2412b2p-134L, -0xcb55567f7e79ddc7p-68L,
     0xc309cdac53af70d5p-135L},
    {1.1171875, -0xe2f2a47ade3a18afp-67L, 0x9e8107e9e4e89627p-132L, -0xc51fd6f5c23f9c9dp-68L,
     -0xed3e7b642618d324p-133L},
    {1.111328125, -0xd82da4df721ff22cp-67L, -0xc7c252f2985831ebp-134L, -0xbbc52428c8379aa3p-68L,
     0xeed52c40d81956c9p-133L},
    {1.107421875, -0xd0f78ec030e6a0bbp-67L, -0xdf97bcb177f26f40p-132L, -0xb581a6a5699efa91p-68L,
     -0xde87e8fb1c4c72d9p-134L},
    {1.103515625, -0xc9baf2aacaf6ee1cp-67L, 0xc7f3c9bb23f0da7cp-132L, -0xaf387e9f73599f1dp-68L,
     0xbf68dafdc3343ccap-133L},
    {1.09765625, -0xbed3b36bd8966422p-67L, -0x9019135f67b422bap-133L, -0xa5c00c590f6a7a87p-68L,
     0xd48811f351bf7ff4p-136L},
    {1.09375, -0xb78694572b5a5cdfp-67L, -0x93373da336c819cap-133L, -0x9f688ccd2f21281cp-68L,
     0xad828b838f0231cep-133L},
    {1.087890625, -0xac8657ef80e1427bp-67L, 0x8dd545624b9ab81ep-132L, -0x95da660657f46801p-68L,
     -0x80018ce4ce7ea522p-133L},
    {1.083984375, -0xa52869d50d82007bp-67L, -0xf768c1dd57b49ee0p-133L, -0x8f744ceba501f101p-68L,
     -0xf86afe958776b1d7p-136L},
    {1.080078125, -0x9dc3acc58db76faap-67L, 0xa5651894bd16c601p-132L, -0x890849e71d1027b8p-68L,
     0x95e8497dd88b3117p-135L},
    {1.07421875, -0x929fb17850a0b7c8p-67L, 0x92cb1fe267eba588p-133L, -0xfeb62d8428e25c30p-69L,
     -0xb1ecfae2136ee205p-141L},
    {1.0703125, -0x8b29b7751bd70743p-67L, -0x9705cf74c9791b69p-134L, -0xf1c03565e82c786cp-69L,
     0xc14c4bbcca9c8ee2p-135L},
    {1.06640625, -0x83acc1acc7238981p-67L, 0x96b330ee9202ef5bp-133L, -0xe4be1b9af3e051f7p-69L,
     0xd2017668864ab542p-136L},
    {1.060546875, -0xf0c838613b00adcdp-68L, 0x8c53d0bee06db80ap-134L, -0xd12403d8735ae028p-69L,
     -0xbfef6dce4e306bfap-134L},
    {1.056640625, -0xe1aaee8490f96665p-68L, 0xa80f8ef8e9c5c3ddp-134L, -0xc4033197228e7f5dp-69L,
     0x95c5ba1469c5a2f7p-134L},
    {1.052734375, -0xd27f4ffd1e91a7b6p-68L, 0x805249b359ee6ef5p-137L, -0xb6d5ecc57e602893p-69L,
     -0x8a8b637a328a79c9p-134L},
    {1.048828125, -0xc34541841fb67718p-68L, 0x9a5634943dadf601p-133L, -0xa99c1db25f89f6a7p-69L,
     0xe0ad4cda655b930dp-135L},
    {1.044921875, -0xb3fca784a5ecc1f4p-68L, 0xc0d894a694ffb0eap-135L, -0x9c55ac68b9f4853fp-69L,
     0x917e71d1521aa27dp-135L},
    {1.0390625, -0x9cf43dcff5eafd48p-68L, -0xad90155c8a72355fp-136L, -0x88541d422363bd09p-69L,
     0xfeaa140427b2acf0p-135L},
    {1.03515625, -0x8d86cc491ecbfe16p-68L, -0xa2eec8a76fd04a9ap-133L, -0xf5db57b29f1771b5p-70L,
     -0xf735d8668a0b4aa2p-135L},
    {1.03125, -0xfc14d873c1980268p-69L, 0xe07d87086eb028a9p-135L, -0xdaf4847589bc807dp-70L,
     0x8b00e4c2d778bc85p-135L},
    {1.02734375, -0xdcfe013d7c8cbfdfp-69L, 0xb9a48a77219e6002p-134L, -0xbff38e662735831bp-70L,
     0xd77716820dcca7c3p-135L},
    {1.0234375, -0xbdc8d83ead88d549p-69L, -0xfea98e2d7803b9aap-135L, -0xa4d8428a21b41e71p-70L,
     0x81e9b4342c333e56p-136L},
    {1.01953125, -0x9e75221a352ba77ap-69L, 0xb5a902b3a1bcce5fp-134L, -0x89a26d516baa94d9p-70L,
     0xd408e5714d01a849p-139L},
    {1.015625, -0xfe054587e01f1e7dp-70L, 0x92c59642a1549054p-138L, -0xdca3b527e68876c5p-71L,
     0x94b7d1de9d586d68p-137L},
    {1.01171875, -0xbee23afc0853b6e9p-70L, -0xa25e0b0837cd4285p-136L, -0xa5ccab1e950de87fp-71L,
     0xb6a29bbf0eb8bf0bp-137L},
    {1.0078125, -0xff015358833c47e2p-71L, 0x896fc6e23d7d2d4cp-136L, -0xdd7ea3910f69332ep-72L,
     -0xdd4a47e1490df56fp-140L},
    {1.00390625, -0xff805515885e0250p-72L, -0x86b569b4d4b7691ap-137L, -0xddecf4a415784564p-73L,
     -0x823ce0c8d8275d27p-138L},
    {1.0, 0.0L, 0.0L, 0.0L, 0.0L},
    {0.9912109375, 0x90a2f49cf78f448ep-70L, 0xc4e9ffb36ec7c8e5p-136L, 0xfb4268ec57380c22p-72L,
     0xa5586f8cf1ccac97p-137L},
    {0.9833984375, 0x89243d2a83fb7cc0p-69L, -0x95a636bf2959ddf0p-135L, 0xee3d41fbad4b694fp-71L,
     0xa2d41b1ec33d362ap-136L},
    {0.9755859375, 0xca7b5ccd1223abdfp-69L, 0xb67bfa8b0bc52087p-135L, 0xafdf9fb1bffe2a76p-70L,
     -0x89441fd14cc2bc70p-135L},
    {0.96875, 0x820aec4f3a222381p-68L, -0x8c38a2b2777621f2p-133L, 0xe1e841bbc26204e6p-70L,
     -0xf456453c57b23c98p-140L},
    {0.9609375, 0xa33576a16f1f4c64p-68L, 0xa4202d7b209b92d0p-133L, 0x8dc2eb02274d6ff5p-69L,
     -0x8dd79996d12731f6p-135L},
    {0.9541015625, 0xc073811ec66623e9p-68L, 0xd740bb1bebe7649ep-136L, 0xa72935e840a68657p-69L,
     -0x9febc23a1671de13p-137L},
    {0.947265625, 0xdde75fe347a101e6p-68L, -0xc317c2a4237271eap-134L, 0xc0be4234145deb90p-69L,
     0xc0dce2084e260b78p-134L},
    {0.9404296875, 0xfb91da8bfe2914f2p-68L, 0xaa7bcb537fcba678p-134L, 0xda82bd47700e71fep-69L,
     0x846fd14ac9133ef8p-135L},
    {0.93359375, 0x8cb9de8a32ab368bp-67L, -0xb06cf4d59eb75d5bp-132L, 0xf477584f97b654dep-69L,
     0x887bf6960886412bp-135L},
    {0.9267578125, 0x9bc6ebfba4b8a089p-67L, 0x8f1faca0abe7d719p-132L, 0x874e6430ea4a1dd9p-68L,
     0xad3f17b582a29399p-134L},
    {0.919921875, 0xaaf08028701c1d74p-67L, 0xc53c72e7c9107070p-135L, 0x9479e34c8953a1c7p-68L,
     0xaddec884279cae15p-133L},
    {0.9130859375, 0xba3708011376c975p-67L, -0xe1e21d262e6d6d6dp-132L, 0xa1be881a4c775cffp-68L,
     0x94e75617f3f395f4p-135L},
    {0.90625, 0xc99af2eaca4c4571p-67L, -0xa85704ccb6bdda33p-134L, 0xaf1cb35bf494a8dep-68L,
     -0xc65a09157fcace0ap-134L},
    {0.900390625, 0xd6e3bf72d7546270p-67L, -0x9c31904669dd1dc5p-132L, 0xbaa698d8d8bce1ebp-68L,
     -0xde6610dd4d95b8f9p-133L},
    {0.89453125, 0xe442c00de2591b47p-67L, 0xcb559a6705e66891p-134L, 0xc643c7758283a271p-68L,
     0xea4f1281dd9f8752p-133L},
    {0.8876953125, 0xf3f8b48d1969f1d3p-67L, 0x871080cc3ca1f8dap-133L, 0xd3e93475a64920dbp-68L,
     -0x8dc25e5faa0a6faep-133L},
    {0.8818359375, 0x80c469767b09fcb3p-66L, -0xe3006201c02bf85ap-131L, 0xdfb10c8224690e64p-68L,
     0x81c9ac694533d714p-139L},
    {0.8759765625, 0x87980b8be787d92fp-66L, -0xd743625e7beda41fp-135L, 0xeb8cffa2afafb97bp-68L,
     -0xb5ff378588ae0bf6p-134L},
    {0.8701171875, 0x8e77684c29ba8f8fp-66L, 0xdcdaa0e29d37738bp-133L, 0xf77d52ee1591c925p-68L,
     -0xe727a7c4d2e41486p-138L},
    {0.8642578125, 0x9562a84afae2cb99p-66L, 0xbce4dd60e6693602p-132L, 0x81c12670d4880436p-67L,
     0xdd7bcd837263d0f9p-133L},
    {0.8583984375, 0x9c59f4f013a3c43fp-66L, -0xa2e0bfc7ac7a6754p-131L, 0x87ce1ab5821c4981p-67L,
     -0xdda9059974a886cbp-135L},
    {0.8525390625, 0xa35d787cfaedb633p-66L, -0xf2108347dc4d47ccp-135L, 0x8de5aaf90f9838b3p-67L,
     0xae9564714268966dp-132L},
    {0.8466796875, 0xaa6d5e13082e8dfep-66L, -0xd1b9793e8888088ep-132L, 0x9407fcb1e027dd11p-67L,
     -0xb88ebc84aa5bc3d0p-132L},
    {0.8408203125, 0xb189d1b99aebb20bp-66L, -0x9e43d4da09f0fd10p-131L, 0x9a35361e24832cc9p-67L,
     -0xafda15922651709bp-132L},
    {0.8359375, 0xb780945bab55dce4p-66L, 0xd31ef0f4c9d43f7ap-132L, 0x9f6356aa03c3438ap-67L,
     -0xe2b099e6e96a4ef4p-132L},
    {0.830078125, 0xbeb481e57ad67f2ap-66L, -0xbe180eb708d0b152p-132L, 0xa5a4f43588f2f562p-67L,
     -0x90f0c7dfcc530223p-135L},
    {0.8251953125, 0xc4bf158bd8cd2992p-66L, -0xe032fa76f9e08910p-131L, 0xaae44b1f356f5601p-67L,
     -0xab94eb0329d81c6dp-132L},
    {0.8193359375, 0xcc0b1a008d53ab76p-66L, 0xf4822f10a9ab504fp-131L, 0xb13ad52ef5fc0be5p-67L,
     -0xd0164833313e8f7ep-132L},
    {0.814453125, 0xd22a0417355829dfp-66L, 0x81f7170d319185d0p-132L, 0xb68bd659f2faedacp-67L,
     -0xb5a73eb1e3c037bfp-132L},
    {0.8095703125, 0xd8525a47e0da31a5p-66L, 0x8f199c4c687f73acp-131L, 0xbbe506a4e5b04206p-67L,
     0xfe471eb00330edebp-132L},
    {0.8037109375, 0xdfc28e033aaaf7c7p-66L, -0xc0854ac883509acdp-132L, 0xc25afeaf577ebd77p-67L,
     -0xb4f09ce5a1f1ecadp-132L},
    {0.798828125, 0xe600064ed9e292a8p-66L, -0xbaaf5ff1ac45c65bp-131L, 0xc7c68a22abdef805p-67L,
     -0xfe58ce6f8b9fd9cep-132L},
    {0.7939453125, 0xec4749fd97a28360p-66L, -0x8d2fd43efe477368p-134L, 0xcd3a97798b0a49eap-67L,
     0xbc63233f438f8a5dp-132L},
    {0.7890625, 0xf29877ff38809091p-66L, 0xec083e8608325249p-132L, 0xd2b74192fae43777p-67L,
     0xc5e03cbfe86e1156p-132L},
    {0.7841796875, 0xf8f3afd6fcdef3aap-66L, -0x9760fdb399b9af84p-131L, 0xd83ca3ce1b956426p-67L,
     0xa2e1517fce0d0d8dp-133L},
    {0.779296875, 0xff59119f503e6832p-66L, -0x87fdb1d2cf000c65p-131L, 0xddcada0d5ae72c6ap-67L,
     -0xa198331caf44245fp-134L},
    {0.775390625, 0x823f3066f41dbdf1p-65L, 0xd397f3c6884b8aa4p-133L, 0xe2430d55c9d11493p-67L,
     -0xd47f29ea694bc1cbp-132L},
    {0.7705078125, 0x857b3075cf13c7c4p-65L, -0xad727f6419e2bae6p-133L, 0xe7e16f911ed96b49p-67L,
     -0xda98d8eede1b937bp-133L},
    {0.765625, 0x88bc74113f23def2p-65L, -0xc74be038d217e1c4p-130L, 0xed88f6bb355fa197p-67L,
     -0xf0f912fa616452e3p-134L},
    {0.7607421875, 0x8c030c778c56fa00p-65L, 0xde4b1c6a6017b281p-130L, 0xf339c0c871ca5ea6p-67L,
     -0x8f4071aafc561bcdp-132L},
    {0.7568359375, 0x8ea5cf3cb6122a66p-65L, 0xf885cad9c542f1d1p-130L, 0xf7cdeec3030b554cp-67L,
     0xe517475d46e8200cp-132L},
    {0.751953125, 0x91f62cc8f5d24837p-65L, 0xdd746b77e1be9626p-130L, 0xfd8fb1c0c2b79e99p-67L,
     -0x935880fdd0e3e511p-132L},
    {0.748046875, 0x94a0d7d8c35bde7bp-65L, -0xdcc38a2ae8006a6dp-130L, 0x8118ce24a7ca88f8p-66L,
     -0xe44e91810e66138cp-132L},
    {0.7431640625, 0x97fb3582754ea25bp-65L, 0xaf864747251cf404p-130L, 0x84025f5391d54507p-66L,
     -0xdcdbe5958d213a91p-131L},
    {0.7392578125, 0x9aadf8dec1645664p-65L, 0xed361e2fe4880bcap-130L, 0x865a5c91ab0cd018p-66L,
     -0x9a64e29632172037p-132L},
    {0.7353515625, 0x9d64651c72e2f410p-65L, 0x87fa836b0460586fp-130L, 0x88b587935b3dd648p-66L,
     0xa1f7935a0cb9a3d3p-132L},
    {0.73046875, 0xa0cda11eaf46390ep-65L, -0x89b78fb18dce4904p-130L, 0x8bac02e8ac3e09acp-66L,
     0xcede4150f56867bdp-131L},
    {0.7265625, 0xa38c6e138e20d832p-65L, -0x967d675222280cd9p-133L, 0x8e0e74caae062e24p-66L,
     0xdb682d3989707787p-131L},
    {0.72265625, 0xa64f04f0b961df77p-65L, -0xd856c51e9751ef08p-132L, 0x907431201c7f651bp-66L,
     -0xcb0093414bcb80a6p-132L},
    {0.71875, 0xa9157039c51ebe71p-65L, -0xfd36714d2f2bbbeep-130L, 0x92dd410ad7bfe103p-66L,
     0x93a07c2c64a1a3a9p-131L},
    {0.71484375, 0xabdfba9e468fd6f7p-65L, -0x8d15f88b631942cdp-133L, 0x9549add2f8a3c7e1p-66L,
     -0xc27047fa5431b88ep-131L},
    {0.7109375, 0xaeadeefacaf97d35p-65L, 0xfbadcd11d7627605p-130L, 0x97b980e7a743d71cp-66L,
     0xd1a6340e951095cbp-132L},
};
constexpr u64 kLogarithmOffset = 0x3fe6955500000000ULL;

// 2^k for k in -1022 .. 1023.
double TwoToThe(int k) noexcept {
    return std::bit_cast<double>(static_cast<u64>(k + 1023) << 52);
}

}  // namespace

bool LogarithmToDouble(double x, bool base10, double& out) noexcept {
    // x = z 2^k with z in [0.705, 1.410), picked by the bits of x: z's
    // interval gives c and ln x = k ln2 - ln c + ln(1 + r), r = z c - 1.
    // z c is exact in extended precision (53 + 10 bits), and so is r, the
    // difference of two numbers within a factor of two of each other. In
    // the interval that holds 1, c = 1 and ln x = ln(1 + r) to full relative
    // precision, however close x is to 1. ln2 = L + l with L of 53 bits, so
    // that k L is exact (|k| < 2^11); likewise log10 2.
    //
    // Error bound, in units of the last place of the extended result: the
    // series ln(1 + r) = r - r^2/2 + ... + r^9/9 (the first omitted term below
    // 2^-71 of it) is summed within 1 unit of itself; k L - ln c is rounded
    // once, its error kept and added back (k L is the larger wherever k is
    // not 0, so the error is exact); the table is exact to 2^-128; the last
    // sum adds 1/2 unit. Base 10 multiplies the series by log10 e (1/2 unit
    // more, of a term at most 2^-7 of the result unless k = 0 and c = 1). All
    // told below 2 units. The library's logl and log10l (the processor's
    // FYL2X and FYL2XP1 with ln 2 or log10 2) stay within 1 or 2. A margin of
    // 32 units leaves room to spare.
    constexpr double kLn2Hi = 0.6931471805599453;
    constexpr long double kLn2Lo = 0xd5e4f1d9cc01f97bp-119L;
    constexpr double kLog10Of2Hi = 0.3010299956639812;
    constexpr long double kLog10Of2Lo = -0xcee0ed4ca7e906ddp-122L;
    constexpr long double kLog10OfE = 0xde5bd8a937287195p-65L;
    const u64 bits = std::bit_cast<u64>(x);
    if (!(x >= 0x1p-1022) || !(x <= DBL_MAX)) return false;  // not positive, subnormal or not finite
    const u64 shifted = bits - kLogarithmOffset;
    const auto k = static_cast<int>(static_cast<int64_t>(shifted) >> 52);
    const LogarithmEntry& entry = kLogarithms[(shifted >> 45) % 128];
    const double z = std::bit_cast<double>(bits - (shifted & (u64{0xfff} << 52)));
    const long double r = static_cast<long double>(z) * entry.inverse - 1.0L;
    // ln(1 + r) - r in Estrin's order.
    const long double r2 = r * r;
    const long double r4 = r2 * r2;
    const long double q0 = -1.0L / 2 + r * (1.0L / 3);
    const long double q1 = -1.0L / 4 + r * (1.0L / 5);
    const long double q2 = -1.0L / 6 + r * (1.0L / 7);
    const long double q3 = -1.0L / 8 + r * (1.0L / 9);
    const long double series = r + r2 * ((q0 + r2 * q1) + r4 * (q2 + r2 * q3));
    const ExtendedPair& c = base10 ? entry.log10 : entry.ln;
    const long double kl = static_cast<long double>(k) * (base10 ? kLog10Of2Hi : kLn2Hi);
    const long double head = kl + c.hi;
    const long double headError = (kl - head) + c.hi;
    const long double tail = static_cast<long double>(k) * (base10 ? kLog10Of2Lo : kLn2Lo) + c.lo + headError;
    const long double value = head + (tail + (base10 ? series * kLog10OfE : series));
    return RoundsTheSame(value, 32, out);
}

bool ArctangentToDouble(double x, double& out) noexcept {
    // With t = |x| <= 1 (or its reciprocal s = 1/t), c = k/32 the nearest
    // 32nd and u = (t - c) / (1 + t c), atan t = atan c + atan u with
    // |u| <= 1/64; above 1, atan t = pi/2 - atan s.
    //
    // Error bound, in units of the last place of the extended result: for
    // t <= 1 the difference t - c and the denominator 1 + t c are exact (t
    // and c are multiples of 2^-58 and 2^-5 once k > 0, so t c has at most
    // 58 bits, none below 2^-63), and the quotient adds 1/2 unit of u. Above
    // 1 the reciprocal (s, rounded to double, may pick the 32nd on the wrong
    // side of a midpoint, which leaves |u| a hair above 1/64), the difference
    // s - c, the product s c and the sum 1 + s c add up to 1/2 unit of u
    // each. The series adds 1/2 unit of atan u, which is at most 1/64 and,
    // once k > 0, at most half the result; the table is exact to 2^-128; the
    // two sums that assemble the result add 1/2 unit each. All told below 5
    // units. The library's atanl (the processor's FPATAN) stays within 1. A
    // margin of 32 units leaves room to spare.
    const double t = std::fabs(x);
    if (!(t <= DBL_MAX)) return false;  // not finite
    long double value;
    // The nearest 32nd of v in [0, 1]: k = 0 exactly when v < 1/64. (Adding
    // 1/2 to 32 v would round 1/64 less an ulp up to 1/2.)
    auto nearest32nd = [](double v) { return (static_cast<int>(v * 64) + 1) >> 1; };
    if (t <= 1.0) {
        const int k = nearest32nd(t);
        const long double c = k * (1.0L / 32);
        const long double u = k == 0 ? t : (t - c) / (1.0L + t * c);
        value = kArctangentOf32nds[k].hi + (kArctangentOf32nds[k].lo + ArctangentSeries(u));
    } else {
        const long double s = 1.0L / t;
        const int k = nearest32nd(static_cast<double>(s));
        const long double c = k * (1.0L / 32);
        const long double u = k == 0 ? s : (s - c) / (1.0L + s * c);
        value = (kPiOver2Hi - kArctangentOf32nds[k].hi) +
                ((kPiOver2Lo - kArctangentOf32nds[k].lo) - ArctangentSeries(u));
    }
    return RoundsTheSame(x < 0 ? -value : value, 32, out);
}

bool CubeRootToDouble(double x, double& out) noexcept {
    // The library computes expl(k * logl|x|) with k the double nearest 1/3,
    // which is (1 - 2^-54)/3. So |x|^k = cbrt|x| * e^(-d) with
    // d = 2^-54/3 * ln|x|, at most 1.4e-14: e^(-d) = 1 - d to 2^-92.
    //
    // |x| = a * 2^(3q) with a in [1, 8). A polynomial gives w, a^(-1/3) to
    // 2^-19.8, cut to 21 bits so that w^2 and w^3 are exact in extended
    // precision. With r = 1 - a w^3 (below 2^-18.2), cbrt a = a w^2 (1 - r)^(-2/3)
    // = a w^2 (1 + 2/3 r + 5/9 r^2 + 40/81 r^3), the next term below 2^-73.
    //
    // Error bound, in units of the last place of the extended result: a w^2
    // is rounded once (1/2 unit, up to 1 where the result crosses a power of
    // two), a w^3 once, which leaves r within 2^-64 and the factor within
    // 2/3 unit; the final sum adds 1/2; d, from a logarithm good to 2^-13.7,
    // is within 0.03 units. All told below 3 units.
    //
    // The library's error grows with |ln|x||: its logarithm (within 2 units,
    // relative 2^-62 of ln|x|) times k and the rounding of the product (2^-64
    // of it) move the exponential's argument by up to 5/3 |ln|x|| 2^-64,
    // which the exponential turns into as many units (relative 2^-64) of its
    // result, next to its own 1 unit, that is 2 units of the last place. With
    // |ln|x|| <= (E + 1) ln 2 for the binary exponent E of x, all that with
    // ours stays below 1.16 (|E| + 1) + 7; the margin, 3 (|E| + 1) + 16, is
    // more than twice that. Beyond |E| of about 330 it exceeds the 1024 units
    // the check can tell apart and every call declines.
    const u64 bits = std::bit_cast<u64>(x) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased == 2047) return false;  // zero, subnormal or not finite
    const int e = biased - 1023;
    const double m = std::bit_cast<double>((bits & ((u64{1} << 52) - 1)) | (u64{1023} << 52));  // [1, 2)
    const int q = (e >= 0 ? e : e - 2) / 3;  // e = 3q + rest, rest 0, 1 or 2
    const int rest = e - 3 * q;
    static constexpr double kTwoTo[3] = {1.0, 2.0, 4.0};
    static constexpr double kInverseCubeRootOfTwoTo[3] = {1.0, 0.7937005259840998, 0.6299605249474366};
    const double a = m * kTwoTo[rest];  // exact
    // m^(-1/3) on [1, 2], Chebyshev fit of degree 7 (error 2^-22.5).
    static constexpr double kInverseCubeRoot[] = {
        -0.0062478260538475945, 0.075914457718378819, -0.40219883264137551, 1.2169633521423517,
        -2.3142423787384421,    2.8771694045459224,   -2.4135343538941463,  1.9661760073258019};
    double w = kInverseCubeRoot[0];
    for (std::size_t i = 1; i < std::size(kInverseCubeRoot); ++i) w = w * m + kInverseCubeRoot[i];
    w *= kInverseCubeRootOfTwoTo[rest];
    w = std::bit_cast<double>(std::bit_cast<u64>(w) & ~u64{0xFFFFFFFF});  // 21 significant bits
    const long double w2 = static_cast<long double>(w) * w;
    const long double r = 1.0L - a * (w2 * w);
    const long double root = a * w2;
    const long double factor = r * (2.0L / 3 + r * (5.0L / 9 + r * (40.0L / 81)));
    // ln m on [1, 2], Chebyshev fit of degree 4 (error 2^-13.7).
    static constexpr double kLogarithm[] = {-0.054370933555571856, 0.43393244200663744, -1.440592162132075,
                                            2.7928365156010342, -1.7317264411435371};
    double lnM = kLogarithm[0];
    for (std::size_t i = 1; i < std::size(kLogarithm); ++i) lnM = lnM * m + kLogarithm[i];
    const long double d = (e * 0.69314718055994531 + lnM) * (0x1p-54L / 3);
    // (1 + factor)(1 - d) = 1 + (factor - d (1 + factor)).
    const long double value = (root + root * (factor - d * (1.0L + factor))) * TwoToThe(q);
    const auto margin = static_cast<unsigned>(3 * (std::abs(e) + 1) + 16);
    return RoundsTheSame(value, margin, out);
}

bool PowerToDouble(double base, int k, double& out) noexcept {
    // The library computes e^(k * logl|base|). Its logarithm's error (taken as
    // two units of the last place, relative 2^-62) grows by the exponential
    // into k |ln base| 2^-62, next to 2^-62 of its own; the margin is twice
    // the sum, bounding |ln base| by (|exponent of base| + 1).
    const u64 bits = std::bit_cast<u64>(base) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased == 2047) return false;  // zero, subnormal or not finite
    const int exponent = biased >= 1023 ? biased - 1023 : 1023 - biased;
    const long double b = std::fabs(base);
    const long double value = k == 2 ? b * b : b * b * b;
    // In units of the last place (2^-63 to 2^-64 of the value): 2^-61 is 8
    // of them at most.
    const auto margin = static_cast<unsigned>(8 * k * (exponent + 1) + 16);
    return RoundsTheSame(value, margin, out);
}

bool SineCosineToDouble(double x, bool cosine, double& out) noexcept {
    const double ax = std::fabs(x);
    if (!(ax >= 0x1p-30) || ax > 0x1.fffffffffffffp1023) return false;
    long double r = x;
    unsigned quadrant = 0;
    if (ax < 0x1p29) {
        if (ax >= 0.5 && !ReduceSmall(x, r, quadrant)) return false;
    } else {
        if (!Reduce(ax, r, quadrant)) return false;
        if (x < 0) {
            // sin is odd and cos even: reduce |x| and fix the sign afterwards.
            r = -r;
            quadrant = (4 - quadrant) & 3;
        }
    }
    if (cosine) quadrant = (quadrant + 1) & 3;  // cos x = sin(x + pi/2)
    long double value;
    switch (quadrant) {
        case 0:
            value = SinSeries(r);
            break;
        case 1:
            value = CosSeries(r);
            break;
        case 2:
            value = -SinSeries(r);
            break;
        default:
            value = -CosSeries(r);
            break;
    }
    // Both this computation and the library's stay within a few units of
    // the last place; 32 of them is a wide margin.
    return RoundsTheSame(value, 32, out);
}

}  // namespace korvane::gp
