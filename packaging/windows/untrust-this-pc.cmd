@echo off
rem Takes the local authority of trust-this-pc.cmd out of the current user's
rem trusted roots and removes its folder ca beside the program.
"%~dp0lumetra-mypage.exe" --untrust
pause
