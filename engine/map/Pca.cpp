/*
 * Fits principal components of standardised rows and projects rows onto them. fitPca standardises
 * each column with the mean and deviation of an even sample of at most kPcaMaxSample rows. It
 * accumulates the unnormalised covariance of the standardised sample and extracts components one
 * at a time by power iteration. After each component the matrix is deflated so the next search
 * finds the following one. Start vectors come in order from one seeded stream, so the same seed
 * gives the same components. projectRows applies the stored means, inverse deviations and
 * components to each row independently, on the pool when given.
 */
#include "map/Pca.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "map/ParallelRows.h"
#include "synthesis/Rng.h"

namespace quorin {

namespace {

// Power iteration runs a fixed number of steps with no convergence test, so each component costs
// the same.
constexpr int kPowerSteps = 200;
constexpr std::uint64_t kStartVectorStream = 17;

// Row i of an even sample of `sampleSize` rows out of `rowCount`; 64-bit so that large inputs do not
// overflow the product.
std::int64_t sampledRow(std::int64_t i, std::int64_t rowCount, std::int64_t sampleSize)
{
    // Sampling 20000 of 50000 rows picks rows 0, 2, 5, 7, 10 and so on; when rowCount is at most
    // the sample size every row is used.
    return i * rowCount / sampleSize;
}

// pca.dims must be set before the call, and rows holds that many values per row.
void standardise(Pca& pca, const std::vector<float>& rows, std::int32_t rowCount, std::int32_t sampleSize)
{
    const std::size_t c = static_cast<std::size_t>(pca.dims);
    pca.mean.assign(c, 0.0);
    pca.invStd.assign(c, 0.0);
    std::vector<double> variance(c, 0.0);
    for (std::int32_t i = 0; i < sampleSize; ++i) {
        const float* row = rows.data() + static_cast<std::size_t>(sampledRow(i, rowCount, sampleSize)) * c;
        for (std::size_t col = 0; col < c; ++col)
            pca.mean[col] += row[col];
    }
    // The means are finished before the second pass so that variances are taken about the final
    // mean.
    for (double& m : pca.mean)
        m *= 1.0 / sampleSize;
    for (std::int32_t i = 0; i < sampleSize; ++i) {
        const float* row = rows.data() + static_cast<std::size_t>(sampledRow(i, rowCount, sampleSize)) * c;
        for (std::size_t col = 0; col < c; ++col) {
            const double d = row[col] - pca.mean[col];
            variance[col] += d * d;
        }
    }
    for (std::size_t col = 0; col < c; ++col)
        pca.invStd[col] = 1.0 / std::sqrt(variance[col] / sampleSize + 1e-6);
}

// Sum over the sample of z z' (not divided by the sample size), z being the standardised row.
std::vector<double> covariance(const Pca& pca, const std::vector<float>& rows, std::int32_t rowCount,
                               std::int32_t sampleSize)
{
    const std::size_t c = static_cast<std::size_t>(pca.dims);
    std::vector<double> cov(c * c, 0.0);
    std::vector<double> z(c);
    for (std::int32_t i = 0; i < sampleSize; ++i) {
        const float* row = rows.data() + static_cast<std::size_t>(sampledRow(i, rowCount, sampleSize)) * c;
        for (std::size_t col = 0; col < c; ++col)
            z[col] = (row[col] - pca.mean[col]) * pca.invStd[col];
        // Only the upper triangle is accumulated per row; the loop below mirrors it into the lower
        // half.
        for (std::size_t a = 0; a < c; ++a)
            for (std::size_t b = a; b < c; ++b)
                cov[a * c + b] += z[a] * z[b];
    }
    for (std::size_t a = 0; a < c; ++a)
        for (std::size_t b = 0; b < a; ++b)
            cov[a * c + b] = cov[b * c + a];
    return cov;
}

void multiply(const std::vector<double>& matrix, const std::vector<double>& v, std::vector<double>& out)
{
    const std::size_t c = v.size();
    for (std::size_t a = 0; a < c; ++a) {
        double sum = 0.0;
        for (std::size_t b = 0; b < c; ++b)
            sum += matrix[a * c + b] * v[b];
        out[a] = sum;
    }
}

// The dominant eigenvector of cov by power iteration from the next start vector of the stream;
// cov is then deflated by it so the next call finds the following component.
std::vector<double> nextComponent(std::vector<double>& cov, std::size_t c, Rng& rng)
{
    std::vector<double> v(c);
    std::vector<double> w(c);
    // A random start vector for each component is unlikely to be orthogonal to the dominant
    // eigenvector, which power iteration needs in order to find it.
    for (double& value : v)
        value = rng.nextFloat() - 0.5f;
    for (int step = 0; step < kPowerSteps; ++step) {
        multiply(cov, v, w);
        double norm = 0.0;
        for (const double value : w)
            norm += value * value;
        // The 1e-30 keeps a zero product, as from a fully deflated matrix, from dividing by zero;
        // v then becomes zero.
        const double scale = 1.0 / (std::sqrt(norm) + 1e-30);
        for (std::size_t a = 0; a < c; ++a)
            v[a] = w[a] * scale;
    }
    multiply(cov, v, w);
    // The Rayleigh quotient v'Cv of the unit vector gives the eigenvalue. Subtracting lambda v v'
    // removes that component: cov = diag(4, 1) yields v = (1, 0) and lambda 4, leaving diag(0, 1),
    // whose next component is (0, 1).
    double lambda = 0.0;
    for (std::size_t a = 0; a < c; ++a)
        lambda += v[a] * w[a];
    for (std::size_t a = 0; a < c; ++a)
        for (std::size_t b = 0; b < c; ++b)
            cov[a * c + b] -= lambda * v[a] * v[b];
    return v;
}

} // namespace

Pca fitPca(const std::vector<float>& rows, std::int32_t rowCount, std::int32_t columnCount,
           std::int32_t componentCount, std::uint64_t seed)
{
    Pca pca;
    pca.dims = columnCount;
    // Components draw their start vectors in order from one generator, so component k also depends
    // on every earlier draw.
    pca.comps = std::min(componentCount, columnCount);
    const std::int32_t sampleSize = std::min(rowCount, kPcaMaxSample);
    standardise(pca, rows, rowCount, sampleSize);
    std::vector<double> cov = covariance(pca, rows, rowCount, sampleSize);
    Rng rng(seed, kStartVectorStream);
    // Components are stored one after another, K rows of C values.
    pca.components.reserve(static_cast<std::size_t>(pca.comps) * static_cast<std::size_t>(columnCount));
    for (std::int32_t k = 0; k < pca.comps; ++k) {
        const std::vector<double> component = nextComponent(cov, static_cast<std::size_t>(columnCount), rng);
        pca.components.insert(pca.components.end(), component.begin(), component.end());
    }
    return pca;
}

std::vector<float> projectRows(const std::vector<float>& rows, std::int32_t rowCount, const Pca& pca,
                               ThreadPool* pool, const std::atomic<bool>* cancel)
{
    const std::size_t c = static_cast<std::size_t>(pca.dims);
    const std::size_t k = static_cast<std::size_t>(pca.comps);
    std::vector<float> projected(static_cast<std::size_t>(rowCount) * k);
    // Each row writes only its own output slice, so the bodies share only read-only data.
    forEachRow(pool, rowCount, cancel, [&](std::int32_t r) {
        const float* row = rows.data() + static_cast<std::size_t>(r) * c;
        float* out = projected.data() + static_cast<std::size_t>(r) * k;
        for (std::size_t comp = 0; comp < k; ++comp) {
            const double* axis = pca.components.data() + comp * c;
            double sum = 0.0;
            for (std::size_t col = 0; col < c; ++col)
                sum += (row[col] - pca.mean[col]) * pca.invStd[col] * axis[col];
            out[comp] = static_cast<float>(sum);
        }
    });
    return projected;
}

} // namespace quorin
