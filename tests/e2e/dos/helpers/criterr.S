# CRITERR.COM <allowed>[:<function>] <program> [args...]
#
# Runs <program> (full file name) as DOS would on a disk that fails every
# file create: each int 21h AH=3Ch (or AH=<function>, hex: 3D the opens,
# 40 the writes) the program makes raises a critical error
# through its int 24h vector (AH = <allowed> | 01h, a write; AL = 2, drive
# C:; DI = 0, disk write-protected), and the answer is acted on as DOS does:
# Fail (3) fails the create (carry set, AX = 53h); Abort (2) ends the program
# at once through its terminate address (int 21h AH=4Ch AL=0, the exit code
# of an Abort); Retry (1) raises the error again, 3 times at most, then
# fails; Ignore (0) lets the create go on. <allowed> is hex, the AH bits
# DOS 3.1 and later set: 08h Fail, 10h Retry, 20h Ignore allowed; as in
# DOS, a Fail that is not allowed becomes Abort, a Retry or Ignore Fail.
#
# Afterwards writes "answers:" and each answer given, in decimal, then CR LF
# to standard output, and ends with the program's exit code; 1 on a bad
# command line, 2 when its own work fails (the EXEC included).

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"

# The registers of int 21h's caller, kept on its stack while a create is
# answered; restored before going back to it or on to DOS.
.macro save_caller_registers
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        push    %si
        push    %di
        push    %bp
        push    %ds
        push    %es
.endm
.macro restore_caller_registers
        pop     %es
        pop     %ds
        pop     %bp
        pop     %di
        pop     %si
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
.endm

        .text
        .globl  _start
_start:
        cld
        # Give back the memory beyond image and stack: EXEC needs room.
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $token, %di
        call    get_token
        jc      usage
        push    %si
        mov     $token, %si
        xor     %dx, %dx
hex_digit:
        lodsb
        test    %al, %al
        jz      hex_done
        cmp     $':', %al
        jne     2f
        mov     %dl, allowed    # the function follows
        xor     %dx, %dx
        movb    $1, function_given
        jmp     hex_digit
2:      or      $0x20, %al    # lower case
        sub     $'0', %al
        cmp     $9, %al
        jbe     1f
        sub     $'a' - '0' - 10, %al
        cmp     $15, %al
        ja      usage
1:      shl     $4, %dl
        or      %al, %dl
        jmp     hex_digit
hex_done:
        cmpb    $0, function_given
        je      3f
        mov     %dl, function
        jmp     4f
3:      mov     %dl, allowed
4:      pop     %si
        mov     $program_name, %di
        call    get_token
        jc      usage

        copy_child_tail

        hook_vector 0x21, dos_hook, old_int21
        push    %ds
        pop     %es

        set_exec_block child_tail
        exec_program 0
        restore_after_exec
        sbb     %bp, %bp    # BP: -1 when EXEC failed

        push    %ds
        lds     old_int21, %dx
        mov     $0x2521, %ax
        int     $0x21
        pop     %ds
        test    %bp, %bp
        jnz     fail

        mov     $text_buffer, %di
        mov     $answers_text, %si
        call    put_string
        xor     %si, %si
put_answers:
        cmp     answer_count, %si
        jae     answers_done
        movb    $' ', %al
        stosb
        xor     %ah, %ah
        mov     answers(%si), %al
        push    %si
        call    put_decimal
        pop     %si
        inc     %si
        jmp     put_answers
answers_done:
        call    put_line_end
        exit_with_text_and_child_code

# Int 21h while the child runs: AH=<function> meets a failing disk, the
# rest goes on to DOS.
dos_hook:
        cmp     %cs:function, %ah
        je      critical_error
        ljmp    *%cs:old_int21
critical_error:
        save_caller_registers
        movb    $0, %cs:retries
raise:
        mov     %cs:allowed, %ah
        or      $0x01, %ah
        mov     $2, %al
        xor     %di, %di
        int     $0x24
        mov     %cs:answer_count, %bx
        cmp     $answers_size, %bx
        jae     1f
        mov     %al, %cs:answers(%bx)
        incw    %cs:answer_count
        # An answer that was not allowed becomes what DOS makes of it:
        # Fail becomes Abort, Retry and Ignore become Fail.
1:      mov     %cs:allowed, %ah
        cmp     $3, %al
        jne     2f
        test    $0x08, %ah
        jnz     fail_call
        jmp     abort
2:      cmp     $2, %al
        je      abort
        cmp     $1, %al
        jne     3f
        test    $0x10, %ah
        jz      fail_call
        incb    %cs:retries
        cmpb    $3, %cs:retries
        jb      raise
        jmp     fail_call
3:      test    $0x20, %ah
        jnz     ignore
fail_call:
        restore_caller_registers
        mov     $0x53, %ax    # fail on int 24h
        push    %bp
        mov     %sp, %bp
        orb     $0x01, 6(%bp)    # carry in the caller's flags
        pop     %bp
        iret
abort:
        mov     $0x4c00, %ax
        int     $0x21    # ends the child, the current program: never returns
ignore:
        restore_caller_registers
        ljmp    *%cs:old_int21

        .include "tests/e2e/dos/helpers/exit.inc"

        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: CRITERR allowed[:function] program [args...]\r\n"
usage_end:
answers_text:
        .asciz  "answers:"

saved_ss:       .word 0
saved_sp:       .word 0
old_int21:      .word 0, 0
answer_count:   .word 0
allowed:        .byte 0
function:       .byte 0x3c
function_given: .byte 0
retries:        .byte 0
        .set    answers_size, 16
answers:        .skip answers_size

        exec_block_data

token:          .skip 128
program_name:   .skip 128
child_tail:     .skip 130
text_buffer:    .skip 80

        .balign 2
        .skip   512
stack_top:
image_end:
