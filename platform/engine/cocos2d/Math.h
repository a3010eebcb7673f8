#pragma once

namespace cocos2d
{
struct Vec3
{
    float x = 0;
    float y = 0;
    float z = 0;

    bool operator==(const Vec3&) const = default;
};

// A 4 × 4 matrix stored by columns: m[4 * column + row]. Points are columns,
// so a transform applied first stands rightmost.
struct Mat4
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 translation(const Vec3& offset);
    static Mat4 scale(float factor);
    static Mat4 scale(float x, float y, float z);
    // Degrees, counter-clockwise looking down the axis toward the origin.
    static Mat4 rotationX(float degrees);
    static Mat4 rotationY(float degrees);
    static Mat4 rotationZ(float degrees);

    Mat4 operator*(const Mat4& other) const;
    Vec3 transformPoint(const Vec3& point) const;
    bool operator==(const Mat4&) const = default;
};
}
