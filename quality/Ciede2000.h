#pragma once
// Colour difference as people see it: 8-bit sRGB (D65) to CIELAB, and the CIEDE2000 difference
// of two Lab colours by the formula of Sharma, Wu and Dalal (2005).

#include <cstdint>

struct LabColor {
    double L = 0.0, a = 0.0, b = 0.0;
};

// The sRGB curve undone, the sRGB-to-XYZ matrix, and XYZ to Lab against the D65 white
// (0.95047, 1, 1.08883).
class SrgbToLab {
  public:
    SrgbToLab();
    LabColor operator()(uint8_t r, uint8_t g, uint8_t b) const;

  private:
    double linear_[256];  // each 8-bit value with the sRGB curve undone
};

// CIE XYZ (Y of white 1) to Lab against the D65 white, with the same curve; values outside the
// gamut (negative too) go through the curve's linear part below its knee.
LabColor XyzToLab(double x, double y, double z);

double DeltaE00(const LabColor& x, const LabColor& y);
