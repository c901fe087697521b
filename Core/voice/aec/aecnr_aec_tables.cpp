// Coefficient sets of the echo canceller: emphasis pair, 150 Hz high-pass, estimator band-pass.
#include "voice/aec/aecnr_aec.h"

// Pre-emphasis y[n] = x[n] - 0.9 x[n-1] and its inverse y[n] = x[n] + 0.9 y[n-1], as
// first-order sets {b0, b1, c2}.
const float aecnr_kAecPreEmphasis[3] = {1.0f, -0.9f, 0.0f};
const float aecnr_kAecDeEmphasis[3] = {1.0f, 0.0f, 0.9f};

// Fourth-order Butterworth high-pass, -3 dB at 150 Hz at 16000 Hz (bilinear transform), as two
// sections; the overall numerator gain is split equally over them.
const float aecnr_kAecHighPass[11] = {0.96224326f,  -1.9244865f, 0.96224326f, 1.8935423f,
                                      -0.89683217f, 0.96224326f, -1.9244865f, 0.96224326f,
                                      1.9525427f,   -0.955935f,  1.0f};

// Band-pass for the delay estimator: 650-850 Hz within 1 dB (peak near 676 Hz), transmission
// zeros near 86 Hz and 4614 Hz, at 16000 Hz.
const float aecnr_kAecBandPass[11] = {0.049088385f, 0.023430066f, 0.049088385f,  1.8481159f,
                                      -0.95305896f, 0.049088385f, -0.098120384f, 0.049088385f,
                                      1.8973331f,   -0.96267456f, 1.0f};
