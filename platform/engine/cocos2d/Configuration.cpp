/*
 * Hands out one configuration, built on first call and never replaced.
 */
#include "cocos2d/Configuration.h"

namespace cocos2d
{
Configuration* Configuration::getInstance()
{
    static Configuration configuration;
    return &configuration;
}
}
