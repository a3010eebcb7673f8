#pragma once

#include <cstdint>

namespace Effekseer
{
struct Vector3D
{
    float X = 0;
    float Y = 0;
    float Z = 0;

    bool operator==(const Vector3D&) const = default;
};

// An affine transform: rows 0 to 2 are the images of the x, y and z axes,
// row 3 the translation.
struct Matrix43
{
    float Value[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};

    bool operator==(const Matrix43&) const = default;
};

// Row-vector convention, as Matrix43: row 3 holds the translation.
struct Matrix44
{
    float Values[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    Matrix44& LookAtRH(const Vector3D& eye, const Vector3D& at, const Vector3D& up);
    Matrix44& OrthographicRH(float width, float height, float zNear, float zFar);
    bool operator==(const Matrix44&) const = default;
};

struct Color
{
    std::uint8_t R = 255;
    std::uint8_t G = 255;
    std::uint8_t B = 255;
    std::uint8_t A = 255;

    bool operator==(const Color&) const = default;
};
}
