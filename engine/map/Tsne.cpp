#include "map/Tsne.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "map/ParallelRows.h"
#include "synthesis/Rng.h"

namespace quorin {

namespace {

constexpr int kMaxSearchSteps = 60;
constexpr double kEntropyTolerance = 1e-4;
constexpr int kExaggeratedIterations = 100;
constexpr float kExaggeration = 12.0f;
constexpr int kSlowMomentumIterations = 250;
constexpr float kLearningRate = 200.0f;
constexpr std::uint64_t kStartLayoutStream = 3;
// Below this exponent exp() is subnormal or 0, which the row loops flush to 0 anyway: skipping the
// call avoids its slow underflow path.
constexpr double kSmallestNormalExponent = -708.0;

// Independent partial sums per row, so the compiler can vectorise the long row loops while the
// summation order stays fixed.
constexpr int kLanes = 8;

using Matrix = std::vector<float>;

// The row pass of the iterations dominates the layout's time. On x86-64 Linux it is also built for
// AVX2 and the build is chosen when the library loads; both builds do the same arithmetic in every
// lane, so the layout does not depend on the processor. ThreadSanitizer cannot start a program whose
// functions are chosen at load time, so its builds keep the plain one.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORIN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUORIN_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__linux__) && !defined(QUORIN_THREAD_SANITIZER)
#define QUORIN_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORIN_WIDE_VECTOR_CLONES
#endif

std::size_t at(std::int32_t i, std::int32_t j, std::int32_t n)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
}

Matrix squaredDistances(const std::vector<float>& rows, std::int32_t n, std::int32_t dims, ThreadPool* pool,
                        const std::atomic<bool>* cancel)
{
    Matrix distances(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    forEachRow(pool, n, cancel, [&](std::int32_t i) {
        const float* a = rows.data() + at(i, 0, dims);
        for (std::int32_t j = 0; j < n; ++j) {
            const float* b = rows.data() + at(j, 0, dims);
            float sum = 0.0f;
            for (std::int32_t k = 0; k < dims; ++k) {
                const float d = a[k] - b[k];
                sum += d * d;
            }
            distances[at(i, j, n)] = sum;
        }
    });
    return distances;
}

double entropyTarget(std::int32_t n, float perplexity)
{
    const float limited = std::max(std::min(static_cast<float>(n - 1) * 0.33333334f, perplexity), 2.0f);
    return std::log(static_cast<double>(limited));
}

// Finds by bisection the precision whose conditional distribution over the other rows has the target
// entropy, and writes that distribution as row i of the probabilities.
void conditionalRow(const float* distances, std::int32_t i, std::int32_t n, double target,
                    std::vector<double>& q, float* out)
{
    double beta = 1.0;
    double betaMin = 0.0;
    double betaMax = 1e30;
    double norm = 1.0;
    for (int step = 0; step < kMaxSearchSteps; ++step) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
            const double exponent = -beta * distances[j];
            q[static_cast<std::size_t>(j)] =
                j == i || !(exponent > kSmallestNormalExponent) ? 0.0 : std::exp(exponent);
            sum += q[static_cast<std::size_t>(j)];
        }
        norm = sum > 0.0 ? 1.0 / sum : 1.0 / 1e-30;
        // ln(q_j * norm) = -beta * d_j + ln(norm): no logarithm per entry.
        const double logNorm = std::log(norm);
        double entropy = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
            const double p = q[static_cast<std::size_t>(j)] * norm;
            if (p > 1e-12)
                entropy -= p * (-beta * distances[j] + logNorm);
        }
        if (std::abs(entropy - target) < kEntropyTolerance)
            break;
        if (entropy > target) {
            betaMin = beta;
            beta = betaMax >= 1e29 ? beta * 2.0 : (beta + betaMax) / 2.0;
        } else {
            betaMax = beta;
            beta = betaMin <= 0.0 ? beta / 2.0 : (beta + betaMin) / 2.0;
        }
    }
    for (std::int32_t j = 0; j < n; ++j)
        out[j] = static_cast<float>(q[static_cast<std::size_t>(j)] * norm);
}

// Joint probabilities: conditional rows at the perplexity, symmetrised and divided by n.
Matrix jointProbabilities(const std::vector<float>& rows, std::int32_t n, std::int32_t dims, float perplexity,
                          ThreadPool* pool, const std::atomic<bool>* cancel)
{
    Matrix distances = squaredDistances(rows, n, dims, pool, cancel);
    const double target = entropyTarget(n, perplexity);
    Matrix p(distances.size());
    forEachRow(pool, n, cancel, [&](std::int32_t i) {
        std::vector<double> q(static_cast<std::size_t>(n));
        conditionalRow(distances.data() + at(i, 0, n), i, n, target, q, p.data() + at(i, 0, n));
    });
    Matrix().swap(distances);
    const float scale = 1.0f / static_cast<float>(n);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            const float joint = (p[at(i, j, n)] + p[at(j, i, n)]) * 0.5f * scale;
            p[at(i, j, n)] = joint;
            p[at(j, i, n)] = joint;
        }
    return p;
}

// Row i's parts of the gradient before the normaliser Z is known. With q_ij = 1 / (1 + |pos_i - pos_j|^2)
// the gradient is 4 * sum_j (e * P_ij - q_ij / Z) * q_ij * (pos_i - pos_j), that is
// 4 * (e * attraction - repulsion / Z): one pass over the row gives both sums and the row's share of Z,
// so an iteration needs one parallel loop and no affinity matrix.
struct RowForces {
    double affinitySum = 0.0; // sum over j != i of q_ij
    float attractionX = 0.0f; // sum of P_ij q_ij (x_i - x_j)
    float attractionY = 0.0f;
    float repulsionX = 0.0f; // sum of q_ij^2 (x_i - x_j)
    float repulsionY = 0.0f;
};

QUORIN_WIDE_VECTOR_CLONES RowForces rowForces(const float* x, const float* y, std::int32_t i, std::int32_t n,
                                              const float* pRow)
{
    const float xi = x[i];
    const float yi = y[i];
    double sums[kLanes] = {};
    float attractX[kLanes] = {};
    float attractY[kLanes] = {};
    float repelX[kLanes] = {};
    float repelY[kLanes] = {};
    // The term j = i adds q = 1 to the sum and nothing to the forces (its offsets are 0).
    const auto add = [&](std::int32_t j, int lane) {
        const float dx = xi - x[j];
        const float dy = yi - y[j];
        const float q = 1.0f / (1.0f + dx * dx + dy * dy);
        const float pq = pRow[j] * q;
        const float qq = q * q;
        sums[lane] += q;
        attractX[lane] += pq * dx;
        attractY[lane] += pq * dy;
        repelX[lane] += qq * dx;
        repelY[lane] += qq * dy;
    };
    std::int32_t j = 0;
    for (; j + kLanes <= n; j += kLanes)
        for (int l = 0; l < kLanes; ++l)
            add(j + l, l);
    for (; j < n; ++j)
        add(j, 0);
    RowForces forces;
    for (int l = 0; l < kLanes; ++l) {
        forces.affinitySum += sums[l];
        forces.attractionX += attractX[l];
        forces.attractionY += attractY[l];
        forces.repulsionX += repelX[l];
        forces.repulsionY += repelY[l];
    }
    forces.affinitySum -= 1.0;
    return forces;
}

// One axis of the gradient step with per-coordinate adaptive gains.
void moveAxis(std::vector<float>& position, const std::vector<float>& gradient, std::vector<float>& update,
              std::vector<float>& gain, float momentum)
{
    for (std::size_t i = 0; i < position.size(); ++i) {
        const bool flipped = std::signbit(gradient[i]) != std::signbit(update[i]);
        gain[i] = std::max(flipped ? gain[i] + 0.2f : gain[i] * 0.8f, 0.01f);
        update[i] = update[i] * momentum - gradient[i] * kLearningRate * gain[i];
        position[i] += update[i];
    }
}

void centre(std::vector<float>& values)
{
    double sum = 0.0;
    for (const float v : values)
        sum += v;
    const auto mean = static_cast<float>(sum / static_cast<double>(values.size()));
    for (float& v : values)
        v -= mean;
}

// Per-axis optimiser state of the layout.
struct Axis {
    std::vector<float> gradient;
    std::vector<float> update;
    std::vector<float> gain;

    explicit Axis(std::size_t n) : gradient(n, 0.0f), update(n, 0.0f), gain(n, 1.0f) {}
};

} // namespace

void tsne(const std::vector<float>& rows, std::int32_t count, std::int32_t dims, const TsneSettings& settings,
          ThreadPool* pool, const std::atomic<bool>* cancel, std::vector<float>& x, std::vector<float>& y)
{
    const Matrix p = jointProbabilities(rows, count, dims, settings.perplexity, pool, cancel);
    const std::size_t n = static_cast<std::size_t>(count);

    Rng rng(settings.seed, kStartLayoutStream);
    x.assign(n, 0.0f);
    y.assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = rng.nextFloat() * 0.02f - 0.01f;
        y[i] = rng.nextFloat() * 0.02f - 0.01f;
    }

    Axis ax(n);
    Axis ay(n);
    std::vector<RowForces> forces(n);
    for (std::int32_t t = 0; t < settings.iterations; ++t) {
        if (isCancelled(cancel))
            return;
        const float exaggeration = t < kExaggeratedIterations ? kExaggeration : 1.0f;
        const float momentum = t < kSlowMomentumIterations ? 0.5f : 0.8f;

        forEachRow(pool, count, cancel, [&](std::int32_t i) {
            forces[static_cast<std::size_t>(i)] =
                rowForces(x.data(), y.data(), i, count, p.data() + at(i, 0, count));
        });
        // Row sums added in index order: the same Z whichever threads computed the rows.
        double z = 0.0;
        for (const RowForces& f : forces)
            z += f.affinitySum;
        const auto invZ = static_cast<float>(1.0 / std::max(z, 1e-30));
        for (std::size_t i = 0; i < n; ++i) {
            ax.gradient[i] = 4.0f * (exaggeration * forces[i].attractionX - invZ * forces[i].repulsionX);
            ay.gradient[i] = 4.0f * (exaggeration * forces[i].attractionY - invZ * forces[i].repulsionY);
        }

        moveAxis(x, ax.gradient, ax.update, ax.gain, momentum);
        moveAxis(y, ay.gradient, ay.update, ay.gain, momentum);
        centre(x);
        centre(y);
    }
}

} // namespace quorin
