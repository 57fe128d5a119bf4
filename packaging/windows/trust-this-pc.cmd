@echo off
rem Makes this PC's browsers trust the page of lumetra-mypage: a local
rem authority that can vouch for 127.0.0.1 and ::1 alone goes into the
rem current user's trusted roots. untrust-this-pc.cmd takes it back.
"%~dp0lumetra-mypage.exe" --trust
pause
