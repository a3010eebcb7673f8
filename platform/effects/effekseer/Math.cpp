/*
 * Builds the camera and projection matrices that Matrix44 declares, using small vector helpers
 * private to this file. LookAtRH derives three perpendicular axes from eye, at and up, writes them
 * as columns and fills row 3 with the translation that moves the eye to the origin. OrthographicRH
 * starts from identity and fills only the scale and depth terms.
 */
#include "effekseer/Math.h"

#include <cmath>

namespace Effekseer
{
namespace
{
Vector3D Subtract(const Vector3D& a, const Vector3D& b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

Vector3D Cross(const Vector3D& a, const Vector3D& b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

float Dot(const Vector3D& a, const Vector3D& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

Vector3D Normal(const Vector3D& v)
{
    const float length = std::sqrt(Dot(v, v));
    // A zero-length vector comes back unchanged rather than being divided by zero.
    return length > 0 ? Vector3D{v.X / length, v.Y / length, v.Z / length} : v;
}
}

Matrix44& Matrix44::LookAtRH(const Vector3D& eye, const Vector3D& at, const Vector3D& up)
{
    // The camera looks down its own -z axis.
    const Vector3D z = Normal(Subtract(eye, at));
    const Vector3D x = Normal(Cross(up, z));
    // When up is not parallel to the view direction, z and x are unit length and perpendicular, so
    // their cross product is already unit length.
    const Vector3D y = Cross(z, x);
    *this = Matrix44();
    const Vector3D axes[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
    {
        Values[0][i] = axes[i].X;
        Values[1][i] = axes[i].Y;
        Values[2][i] = axes[i].Z;
        // Minus the axis dotted with the eye: the eye itself maps to the origin of the camera
        // space.
        Values[3][i] = -Dot(axes[i], eye);
    }
    return *this;
}

Matrix44& Matrix44::OrthographicRH(float width, float height, float zNear, float zFar)
{
    *this = Matrix44();
    Values[0][0] = 2 / width;
    Values[1][1] = 2 / height;
    // For zNear 1 and zFar 11 this is 1 / -10 = -0.1, and row 3 adds 1 / -10 = -0.1, so depth 1
    // maps to 0.
    Values[2][2] = 1 / (zNear - zFar);
    Values[3][2] = zNear / (zNear - zFar);
    return *this;
}
}
