-- The lobby's live stream: the probe tells what the address carries, then a
-- player shows it in the running scene for a few seconds, and one picture of
-- the screen is kept as a PNG file.
local say = Demo.say
local LiveStream = {}

local PLAY_SECONDS = 3
-- The stream server starts a new listener for each caller once the last one
-- has ended, which on a busy machine takes seconds: the player's connect
-- waits for it up to this, and ends as soon as the listener answers.
local CONNECT_MS = 15000
-- A machine busy with other work may take longer to show the first picture:
-- the player is then given a second more at a time, up to this (the connect
-- and a few seconds more).
local FIRST_PICTURE_SECONDS = 20
local PICTURE_FILE = 'livestream.png'

local function describe(result)
  -- A stream that answered but could not be analysed in the probe's time.
  if result.video.codec == '' and result.audio.codec == '' then
    return 'a stream that answers, what it carries not known yet'
  end
  local parts = {}
  if result.hasVideo then
    parts[#parts + 1] = string.format('video %s %dx%d at %g fps', result.video.codec, result.video.width,
      result.video.height, result.video.fps)
  end
  if result.hasAudio then
    parts[#parts + 1] = string.format('sound %s %d Hz, %d channels', result.audio.codec, result.audio.sampleRate,
      result.audio.channels)
  end
  return table.concat(parts, ', ')
end

-- The player's counters from its debug text.
local function counters(player)
  local info = player:GetDebugInfo()
  return tonumber(info:match('decoded=(%d+)')) or 0, tonumber(info:match('rendered=(%d+)')) or 0,
    info:match('tex=(%d+x%d+)') or '?'
end

local function play(url, done)
  local player = Selvane.SrtStreamPlayer.create()
  player:SetAutoReconnect(false, 1, 0)
  player:SetConnectTimeoutMs(CONNECT_MS)
  player:AttachToNode(cc.Director:getInstance():getRunningScene())
  player:Open(url)
  say('live stream: the player opened it in the lobby scene, playing for', PLAY_SECONDS, 's')
  local waited = PLAY_SECONDS
  local function look()
    local decoded, rendered, size = counters(player)
    if rendered == 0 and player:IsPlaying() and waited < FIRST_PICTURE_SECONDS then
      waited = waited + 1
      return Demo.after(1, look)
    end
    say('live stream: after ' .. waited .. ' s the player is', player:IsPlaying() and 'playing' or 'not playing',
      '- pictures decoded', decoded, '- shown', rendered, '- picture size', size)
    if player:GetLastError() ~= '' then say('live stream: the player reports:', player:GetLastError()) end
    if not player:IsPlaying() then Demo.failed('live stream') end
    cc.utils:captureScreen(function(ok, path)
      if ok then
        say('live stream: one picture of the screen written to', path)
      else
        say('live stream: the picture could not be written to', path)
      end
      player:Close(true)
      player:Destroy()
      say('live stream: closed')
      done()
    end, PICTURE_FILE)
  end
  Demo.after(PLAY_SECONDS, look)
end

function LiveStream.Show(url, done)
  if url == nil or url == '' then
    say('live stream: no stream address in the settings - skipped')
    return done()
  end
  say('live stream: probing', url)
  Selvane.GetSrtStreamProbe():ProbeAsync(url, 5000, function(result)
    if not result.success then
      say('live stream: the probe found nothing:', result.error, '- skipped')
      Demo.failed('live stream')
      return done()
    end
    say('live stream: the probe reports', describe(result))
    play(url, done)
  end)
end

return LiveStream
