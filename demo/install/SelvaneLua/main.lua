-- The demo's entry script: reads the settings, then walks through two scenes.
local say = Demo.say

Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)
  say('error reported:', text)
end)

local environment = Selvane.GetEnvironment()
local setting = environment:GetSetting()
say('environment tag:', environment:GetEnvironmentTag(), '- game name setting:', setting:GetTagData('initGameName'))
say('login server from the settings:', setting:GetTagData('loginIP') .. ':' .. setting:GetTagData('loginPort'))

local device = Selvane.GetDeviceUtiliy()
say('client', device:GetVersion(), '(' .. device:GetPackageName() .. ') on', device:IsWindows() and 'Windows' or 'another platform',
  '- content folder:', device:GetCurrentVersionFolder())

local files = Selvane.GetFileMgr()
files:SaveGameData('DEMO_RUNS', tostring((tonumber(files:LoadGameData('DEMO_RUNS')) or 0) + 1))
say('runs of the demo in this installation:', files:LoadGameData('DEMO_RUNS'))

-- The lobby lives in an enciphered script.
local Lobby = require('SelvaneLua.Lobby')

local LOGIN, LOBBY = 1, 2
local sceneNames = { [LOGIN] = 'login', [LOBBY] = 'lobby' }
local stateNames = {
  [3] = 'idle', [4] = 'stopping the old modules', [5] = 'releasing components', [6] = 'switching the engine scene',
  [7] = 'scene entered', [8] = 'adding components', [9] = 'starting modules', [10] = 'notifying', [11] = 'entering',
}

local core = Selvane.GetCore()
core:AddSceneModules(LOGIN, {}, {10})
core:AddSceneModules(LOBBY, {}, {20})
-- The later states of a change report no target: the last one named is meant.
local changingTo
core:ListenChangeSceneState({
  OnChangeSceneStateUpdated = function(target, state)
    if target ~= 0 then changingTo = sceneNames[target] or tostring(target) end
    if state == 4 or state == 6 or state == 11 or state == 3 then
      say('scene ' .. tostring(changingTo) .. ':', stateNames[state])
    end
  end,
})

local modules = {
  [10] = {
    Enter = function()
      say('login screen: asking the status address from the settings')
      local address = setting:GetTagData('platformStatus')
      Selvane.GetRscMgr():LoadHttpRequest({
        m_type = 0, m_loadAmount = 3, m_priority = 1, m_netBlockTimeout = 5000, m_url = address, m_postBody = '',
        m_callback = function(ok, url, body)
          say('platform status from', url .. ':', ok and body:gsub('%s+$', '') or 'unavailable')
          say('public address from the lookup:', device:GetIp())
          core:ChangeScene(LOBBY, 'from login')
        end,
      })
    end,
  },
  [20] = Lobby,
}

Selvane.GetModuleMgr():RegisterCallback({
  StartModule = function(self, id, param) say('module', id, 'started') end,
  EnterModule = function(self, id, param)
    if modules[id] then modules[id].Enter(param) end
  end,
  IsReadyToStop = function(self, id) return {true} end,
  StopModule = function(self, id) say('module', id, 'stopped') end,
})

core:ChangeScene(LOGIN, 'start')
