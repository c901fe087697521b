// The surround stage's six first-order sets {b0, b1, c2} at each rate: tuned sets with unit
// gain in their pass band (no closed design rule, kept as they were measured in).
#include "dsp/abhd/abhd.h"

const abhd_RateTables abhd_Tables48k = {{
    {0.996873856f, -0.996873856f, 0.993749619f},    // F1 high-pass ~48 Hz
    {0.0128517151f, 0.0128517151f, 0.974292755f},   // F2 low-pass ~199 Hz
    {0.678661346f, -0.678661346f, 0.3573246f},      // F3 high-pass ~6.8 kHz
    {0.467819214f, -0.467819214f, -0.0643596649f},  // F4 high-pass ~13 kHz
    {0.396615982f, 0.396615982f, 0.206764221f},     // F5 low-pass ~8.9 kHz
    {0.0587387085f, 0.0587387085f, 0.882518768f},   // F6 low-pass ~952 Hz
}};

const abhd_RateTables abhd_Tables44k = {{
    {0.996599197f, -0.996599197f, 0.993200302f},
    {0.0139732361f, 0.0139732361f, 0.972049713f},
    {0.659908295f, -0.659908295f, 0.319818497f},
    {0.429765701f, -0.429765701f, -0.14046669f},
    {0.421827316f, 0.421827316f, 0.15634346f},
    {0.0636177063f, 0.0636177063f, 0.87276268f},
}};

const abhd_RateTables abhd_Tables32k = {{
    {0.995319366f, -0.995319366f, 0.99064064f},
    {0.0191555023f, 0.0191555023f, 0.961685181f},
    {0.584716797f, -0.584716797f, 0.169433594f},
    {0.233167648f, -0.233167648f, -0.533660889f},
    {0.532381058f, 0.532381058f, -0.0647640228f},
    {0.0857219696f, 0.0857219696f, 0.828554153f},
}};
