// An independent double-precision model of the echo canceller, written from its description
// with plain complex arithmetic (no half-complex layout, no library FFT): delay offset 0, no
// high-pass, no delay estimator, no extra suppression. Used by the reference-model test.
#ifndef FXCORE_TESTS_VOICE_AEC_MODEL_H
#define FXCORE_TESTS_VOICE_AEC_MODEL_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

// Runs an echo canceller one block of 128 samples at a time, in double precision. Process
// pre-emphasises far and near, subtracts the echo estimated by a filter of 16 partitions, adapts
// the filter from what is left and, with residual_ set, applies suppression gains and optional
// comfort noise before de-emphasis. X_ is a ring of past far spectra with part_ at the newest, and
// W_ holds the matching weights by age. Averages, gains, noise floor and seed carry over between
// blocks, so blocks must arrive in order and a second run needs a new object.
class AecModel {
public:
    using C = std::complex<double>;
    static constexpr int b = 128, N = 256, P = 16;

    explicit AecModel(bool residual, bool comfort) : residual_(residual), comfort_(comfort) {
        X_.assign(P, std::vector<C>(b + 1));
        W_.assign(P, std::vector<C>(b + 1));
        Xs_.assign(b, 0.0);
        Q_.assign(b, 0.0);
        H_.assign(b, 0.0);
        S_.assign(b, 0.0);
        F_.assign(b, 0.001);
        tail_.assign(b, 0.0);
        prevNear_.assign(b, 0.0);
        farHist_.assign(N, 0.0);
        const double rho = std::exp(-2.4 / P);
        double v = 1, sum = 0;
        for (int k = 0; k < P; ++k) {
            base_[k] = v;
            sum += v;
            v *= rho;
        }
        // Scaled so that the 16 shares sum to 0.8: the raw sum is about 6.528, giving 0.1225 for
        // the first partition and 0.0129 for the last.
        for (int k = 0; k < P; ++k) profile_[k] = base_[k] = base_[k] * 0.8 / sum;
    }

    void Process(const float* far, const float* near, float* out) {
        const double lambda = 0.016, emin = 0.0128, mumax = 0.25;
        // Far history and pre-emphasis.
        for (int i = 0; i < b; ++i) farHist_[i] = farHist_[b + i];
        std::vector<double> nearBlk(b);
        for (int i = 0; i < b; ++i) {
            const double f = far[i];
            // The filter memory keeps the raw sample f, not the emphasised one, so this stays a
            // plain two-tap difference.
            farHist_[b + i] = f - 0.9 * preFar_;
            preFar_ = f;
            const double y = near[i];
            nearBlk[i] = y - 0.9 * preNear_;
            preNear_ = y;
        }
        // Echo estimate.
        std::vector<C>& Xn = X_[part_];
        // Xn refers to the ring slot itself, so this store is also what partition 0 reads in the
        // loops below. It must come before the echo estimate.
        Xn = Dft(farHist_);
        std::vector<C> A(b + 1, 0.0);
        for (int p = 0; p < P; ++p) {
            const std::vector<C>& Xp = X_[Ring(part_ - p)];
            for (int k = 1; k < b; ++k) A[k] += Xp[k] * W_[p][k];
        }
        const std::vector<double> y = Idft(A);
        std::vector<double> err(N, 0.0);
        double ef = 0, ee = 0;
        for (int i = 0; i < b; ++i) {
            // Overlap-save: the first half of y is spoiled by circular wrap-around, so the
            // estimate is read from the second half. The error sits in the second half too, behind
            // 128 zeros.
            err[b + i] = nearBlk[i] - y[b + i];
            ef += farHist_[b + i] * farHist_[b + i];
            ee += err[b + i] * err[b + i];
        }
        std::vector<C> E = Dft(err);
        std::vector<double> Xp(b), Ep(b);
        for (int k = 1; k < b; ++k) {
            Xp[k] = std::norm(Xn[k]);
            Ep[k] = std::norm(E[k]);
            Xs_[k] = lambda * Xp[k] + (1 - lambda) * Xs_[k];
        }
        // Step size.
        ee = std::max(ee, emin);
        // No step for a silent far end, the full step when the far energy exceeds the error, and a
        // proportional one between: ef = 0.5 and ee = 1 give 0.125.
        const double mu0 = ef < emin ? 0.0 : (ef > ee ? mumax : mumax * ef / ee);
        std::vector<double> step(b);
        double m = 0;
        for (int k = 1; k < b; ++k) {
            // After start-up each bin decides for itself: an error power below the leak share of
            // the far power means mostly echo, so it adapts ten times faster. r_ is still the
            // value from the previous block here.
            m = startup_ ? mu0 : (Ep[k] < r_ * Xp[k] ? 0.25 : 0.025);
            step[k] = m / (Xs_[k] + 0.01);
        }
        if (ef > 4 * emin && 2 * ef > ee) r_ = lambda * (ee / ef) + (1 - lambda) * r_;
        // m holds the value of the last bin, 127. During start-up all bins share mu0, so the sum
        // counts whole blocks of step.
        stepSum_ += m;
        if (stepSum_ > P) startup_ = false;
        if (stepSum_ > 0.5 && blocks_ % 2 == 0) {
            int pmax = 0;
            double best = 0;
            for (int p = 0; p < P; ++p) {
                double e = std::norm(W_[p][0]) + std::norm(W_[p][b]);
                for (int k = 1; k < b; ++k) e += std::norm(W_[p][k]);
                // The strict comparison keeps the earliest partition on a tie, and partition 0
                // when all weights are zero.
                if (e > best) {
                    best = e;
                    pmax = p;
                }
            }
            for (int p = 0; p < P; ++p) profile_[p] = base_[std::abs(p - pmax)];
        }
        // Adaptation with the gradient constraint.
        for (int p = 0; p < P; ++p) {
            const std::vector<C>& Xo = X_[Ring(part_ - p)];
            // E must still be the unsuppressed error here; the gains are multiplied into it only
            // after adaptation.
            for (int k = 1; k < b; ++k) W_[p][k] += step[k] * profile_[p] * std::conj(Xo[k]) * E[k];
            std::vector<double> w = Idft(W_[p]);
            // Clearing the second half limits the partition to 128 taps, which overlap-save needs.
            // The transform back can also fill bins 0 and 128, which is why the energy sum above
            // includes them.
            for (int i = b; i < N; ++i) w[i] = 0;
            W_[p] = Dft(w);
        }
        // Output.
        std::vector<double> o(b);
        if (residual_) {
            const bool farActive = ef > 4 * emin;
            for (int k = 1; k < b; ++k) {
                Q_[k] = 0.5 * Xp[k] + 0.5 * Q_[k];
                double v = Ep[k] > 0.25 * Q_[k] ? 1.0 : 0.0;
                if (farActive) v *= 1.0;
                const double a = Xp[k] > 2 * Xs_[k] ? 0.4 : 0.1;
                // A weighted mean of the old gain and a target of 0 or 1, so H_ stays within 0 and
                // 1. At an onset a gain of 0.5 with target 1 becomes 0.7, otherwise 0.55.
                H_[k] = (1 - a) * H_[k] + a * v;
                E[k] *= H_[k];
                // Refreshed because the comfort noise compares the floor with the power left after
                // suppression.
                Ep[k] = std::norm(E[k]);
            }
            const std::vector<double> e = Idft(E);
            for (int i = 0; i < b; ++i) o[i] = e[b + i];
            if (comfort_) {
                std::vector<double> frame(N);
                for (int i = 0; i < b; ++i) {
                    frame[i] = prevNear_[i];
                    frame[b + i] = nearBlk[i];
                    prevNear_[i] = nearBlk[i];
                }
                const std::vector<C> Yn = Dft(frame);
                std::vector<C> Y(b + 1, 0.0);
                for (int k = 1; k < b; ++k) {
                    S_[k] = 0.125 * std::norm(Yn[k]) + 0.875 * S_[k];
                    if (blocks_ > 50)
                        F_[k] = F_[k] > S_[k] ? ((F_[k] - S_[k]) * 0.1875 + S_[k]) * 1.0002
                                              : F_[k] * 1.0002;
                    seed_ = (seed_ * 69069u + 1u) & 0x7FFFFFFFu;
                    const double phi = seed_ * 6.283185307179586 / 2147483648.0;
                    double pw = (1 - H_[k] * H_[k]) * F_[k];
                    // Where floor noise outweighs the fill plus the remaining error, the full
                    // floor is used: with a gain of 1 the fill is 0, yet a nearly empty bin still
                    // gets noise.
                    if (F_[k] > pw + Ep[k]) pw = F_[k];
                    Y[k] = std::polar(std::sqrt(pw), phi);
                }
                const std::vector<double> nse = Idft(Y);
                for (int i = 0; i < b; ++i) {
                    o[i] += tail_[i] + nse[i];
                    // The second half of this noise frame waits for the next block, where it
                    // overlaps that block's first half.
                    tail_[i] = nse[b + i];
                }
            }
        } else {
            for (int i = 0; i < b; ++i) o[i] = err[b + i];
        }
        for (int i = 0; i < b; ++i) {
            de_ = o[i] + 0.9 * de_;
            out[i] = static_cast<float>(de_);
        }
        ++blocks_;
        part_ = Ring(part_ + 1);
    }

private:
    // C++ gives a negative remainder for a negative i, hence the second step: Ring(-3) is 13.
    static int Ring(int i) { return ((i % P) + P) % P; }

    // Radix-2 complex FFT in place; sign -1 forward, +1 inverse (unscaled).
    static void Fft(std::vector<C>& a, int sign) {
        const int n = static_cast<int>(a.size());
        // Bit-reversal reordering, valid only for a power-of-two length.
        for (int i = 1, j = 0; i < n; ++i) {
            int bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (int len = 2; len <= n; len <<= 1) {
            const double ang = sign * 2 * 3.14159265358979323846 / len;
            for (int i = 0; i < n; i += len)
                for (int k = 0; k < len / 2; ++k) {
                    const C w = std::polar(1.0, ang * k);
                    const C u = a[i + k], v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
        }
    }
    // Bins 0 ... N/2 of the DFT sum x[n] e^{-i 2 pi k n / N}.
    static std::vector<C> Dft(const std::vector<double>& x) {
        std::vector<C> a(x.begin(), x.end());
        Fft(a, -1);
        return std::vector<C>(a.begin(), a.begin() + b + 1);
    }
    // The real signal whose DFT has bins 0 ... N/2 as given (imaginary parts of 0 and N/2
    // dropped), with the 1/N of the inverse.
    static std::vector<double> Idft(const std::vector<C>& h) {
        std::vector<C> a(N);
        a[0] = h[0].real();
        a[b] = h[b].real();
        for (int k = 1; k < b; ++k) {
            a[k] = h[k];
            a[N - k] = std::conj(h[k]);
        }
        Fft(a, +1);
        std::vector<double> x(N);
        for (int i = 0; i < N; ++i) x[i] = a[i].real() / N;
        return x;
    }

    bool residual_, comfort_;
    std::vector<std::vector<C>> X_, W_;
    std::vector<double> Xs_, Q_, H_, S_, F_, tail_, prevNear_, farHist_;
    double base_[P], profile_[P];
    double preFar_ = 0, preNear_ = 0, de_ = 0, r_ = 0.5, stepSum_ = 0;
    bool startup_ = true;
    int part_ = 0;
    long blocks_ = 0;
    uint32_t seed_ = 3144485642u;
};

#endif
