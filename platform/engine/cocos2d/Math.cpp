/*
 * Builds the column-major 4 × 4 transforms of the scene graph: translation, scale and rotation
 * about each axis, each starting from the identity that the member initialiser gives. Products and
 * point transforms index m[4 * column + row], so in A * B the matrix B acts on a point first.
 */
#include "cocos2d/Math.h"

#include <cmath>
#include <numbers>

namespace cocos2d
{
namespace
{
// A rotation in the plane of the axes a and b (column-major indices).
Mat4 planeRotation(float degrees, int a, int b)
{
    const float radians = degrees * std::numbers::pi_v<float> / 180;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    Mat4 result;
    // With a = 0 and b = 1 (rotationZ) at 90°, c = 0 and s = 1. Then x' = c·x − s·y and y' = s·x +
    // c·y, which takes (1, 0, 0) to (0, 1, 0).
    result.m[4 * a + a] = c;
    result.m[4 * a + b] = s;
    result.m[4 * b + a] = -s;
    result.m[4 * b + b] = c;
    return result;
}
}

Mat4 Mat4::translation(const Vec3& offset)
{
    Mat4 result;
    result.m[12] = offset.x;
    result.m[13] = offset.y;
    result.m[14] = offset.z;
    return result;
}

Mat4 Mat4::scale(float factor)
{
    return scale(factor, factor, factor);
}

Mat4 Mat4::scale(float x, float y, float z)
{
    Mat4 result;
    result.m[0] = x;
    result.m[5] = y;
    result.m[10] = z;
    return result;
}

Mat4 Mat4::rotationX(float degrees)
{
    return planeRotation(degrees, 1, 2);
}

Mat4 Mat4::rotationY(float degrees)
{
    // The axes are passed as (2, 0), not (0, 2), so that a positive angle turns Z toward X. That
    // keeps each rotation counter-clockwise in the same cyclic order as X and Z.
    return planeRotation(degrees, 2, 0);
}

Mat4 Mat4::rotationZ(float degrees)
{
    return planeRotation(degrees, 0, 1);
}

Mat4 Mat4::operator*(const Mat4& other) const
{
    Mat4 result;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * k + row] * other.m[4 * column + k];
            result.m[4 * column + row] = sum;
        }
    return result;
}

Vec3 Mat4::transformPoint(const Vec3& p) const
{
    // The point is taken with w = 1 and the bottom row is ignored, so the result is not divided by
    // any projective w.
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
        m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}
}
