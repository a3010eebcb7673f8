-- The login scene's module: asks whether the platform is open, brings the
-- lobby scene's content up to date from the content server's version maps,
-- then logs in as a guest. Coming back here at logout ends the demo.
local say = Demo.say
local Login = {}

local LOBBY_FOLDERS = { 'LobbyArt', 'LobbyRules' }

local firstLine = Demo.firstLine

-- Progress is reported every frame: one line per tenth reached.
local function progressPrinter(what)
  local shown = -1
  return function(self, scene, percent)
    local tenth = math.floor(percent / 10)
    if tenth > shown then
      shown = tenth
      say(what, 'of scene ' .. scene .. ':', percent .. '%')
    end
  end
end

local function describeUser(net)
  local kinds = { [0] = 'account', [2] = 'guest' }
  say('user: nickname "' .. net:GetNickname() .. '", account id', net:GetAccountId(),
    '- login type', kinds[net:GetLoginType()] or net:GetLoginType())
  local status = net:GetUserStatus()
  say('user: money', net:GetMoney(), '- VIP', net:GetVIP(), '- VIP level', status.vipLevel,
    '- verified', status.verified, '- muted', status.isMute)
end

local function guestLogin()
  local net = Selvane.GetNetComp()
  local function failed(self, text, ...)
    say('login failed:', tostring(text), ...)
    Demo.failed('login')
    Demo.finish()
  end
  net:RegisterCallback({
    OnConnected = function(self)
      say('login: connected - brand login, transfer and base done, session established')
      describeUser(net)
      Demo.ChangeScene(Demo.LOBBY, 'from login')
    end,
    OnConnectFailed = failed,
    OnAccessDenied = function(self, reason, withPicture, path)
      say('login: access denied, reason', reason, withPicture and ('- verify picture at ' .. tostring(path)) or '')
      Demo.failed('login')
      Demo.finish()
    end,
    OnFacebookLoginError = failed, OnLineLoginError = failed, OnYahooLoginStart = failed,
    OnWeChatLoginError = failed, OnAppleLoginError = failed,
  })
  say('login: guest login - registering this device with the web-device registration')
  net:StartGuestLogin()
end

-- The lobby's folders: checked against the server's version maps, and
-- downloaded when they differ. A scene found complete is recorded.
local function syncLobbyContent()
  local patch = Selvane.GetPatchMgr()
  local lobby = Demo.LOBBY
  for _, folder in ipairs(LOBBY_FOLDERS) do
    patch:AddSceneRequireData(lobby, 'Lobby', folder, true)
  end
  say('content sync: lobby scene ' .. lobby .. ', folders ' .. table.concat(LOBBY_FOLDERS, ' ') ..
    ' - recorded before:', patch:IsExistGameData(lobby))
  local function done()
    say('content sync: scene ' .. lobby .. ' recorded as complete:', patch:IsExistGameData(lobby))
    say('content sync: LobbyArt/banner.txt says:', firstLine('LobbyArt/banner.txt') or 'nothing')
    say('content sync: LobbyRules/rules.txt (from rules.zip) says:', firstLine('LobbyRules/rules.txt') or 'nothing')
    guestLogin()
  end
  patch:CheckSceneVersionData2(lobby, {
    OnProgress = progressPrinter('content check'),
    OnGameVersionResoult = function(self, scene, ok, upToDate, reason)
      if not ok then
        say('content sync: the check failed, reason', reason, patch:GetFailMessage())
        Demo.failed('content sync')
        return guestLogin()
      end
      say('content sync: the check found the lobby', upToDate and 'up to date' or 'out of date')
      if upToDate then return done() end
      patch:DownloadSceneData(scene, {
        OnProgress = progressPrinter('content download'),
        OnResult = function(self, scene, ok, upToDate, reason)
          if ok then
            say('content sync: downloaded')
          else
            say('content sync: the download failed, reason', reason, patch:GetFailMessage())
            Demo.failed('content sync')
          end
          done()
        end,
      })
    end,
  }, '/VersionV2.json')
end

function Login.Enter(param)
  if param == 'logout' then
    say('logged out: back in the login scene, session ended')
    Demo.finish()
    return
  end
  say('login screen: asking the status address from the settings')
  local setting = Selvane.GetEnvironment():GetSetting()
  local device = Selvane.GetDeviceUtiliy()
  Selvane.GetRscMgr():LoadHttpRequest({
    m_type = 0, m_loadAmount = 3, m_priority = 1, m_netBlockTimeout = 5000, m_url = setting:GetTagData('platformStatus'),
    m_postBody = '',
    m_callback = function(ok, url, body)
      say('platform status from', url .. ':', ok and body:gsub('%s+$', '') or 'unavailable')
      say('public address from the lookup:', device:GetIp())
      syncLobbyContent()
    end,
  })
end

return Login
