/*
 * Compiles and links the renderer's programs: one for the frame, one for the cursor and one for
 * each tile variant. The build compiles every stage before it links anything, shares two vertex
 * shaders among the programs, and hands the set over only when all have linked. The compile and
 * link helpers return 0 on failure and leave their message in one error string, which becomes the
 * build's result. Building and releasing both need the OpenGL context to be current.
 */
#include "viewer/renderer/GlPrograms.h"

#include "viewer/renderer/ShaderSources.h"

#include <string>
#include <vector>

namespace kestrova {

namespace {

std::string shaderLog(QOpenGLFunctions_3_3_Core& gl, GLuint shader) {
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the closing zero. When there is no log it is 0, and the one
    // zero byte kept here still makes a valid empty string.
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

std::string programLog(QOpenGLFunctions_3_3_Core& gl, GLuint program) {
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    gl.glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

GLuint compile(QOpenGLFunctions_3_3_Core& gl, GLenum stage, const char* name, const char* source,
               std::string& error) {
    const GLuint shader = gl.glCreateShader(stage);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The log has to be read before the shader is deleted.
        error = std::string("Shader ") + name + " does not compile: " + shaderLog(gl, shader);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(QOpenGLFunctions_3_3_Core& gl, GLuint vertex, GLuint fragment, const char* name,
            std::string& error) {
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // A shader still attached to a program is only marked by glDeleteShader; once detached, it
    // really goes when the build deletes it. The linked program does not need it.
    gl.glDetachShader(program, vertex);
    gl.glDetachShader(program, fragment);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        error = std::string("Program ") + name + " does not link: " + programLog(gl, program);
        gl.glDeleteProgram(program);
        return 0;
    }
    return program;
}

// The tile fragment source with the variant's settings after its version line.
std::string tileSource(std::size_t variant) {
    const std::string source = ShaderSources::tileFragment;
    // GLSL wants the version line ahead of everything but comments and blank space, so the defines
    // go right after the first newline.
    const std::size_t lineEnd = source.find('\n') + 1;
    // The variant number packs two settings: variant 5 becomes SOURCE 1 and CONVERSION 2.
    return source.substr(0, lineEnd) + "#define SOURCE " + std::to_string(variant / 3) +
           "\n#define CONVERSION " + std::to_string(variant % 3) + "\n" + source.substr(lineEnd);
}

} // namespace

std::optional<std::string> GlPrograms::build(QOpenGLFunctions_3_3_Core& gl, GlPrograms& out) {
    std::string error;
    // Collected apart from `out`, so that a failed build leaves the caller's programs as they
    // were.
    GlPrograms made;
    struct Stage {
        GLenum kind;
        const char* name;
        std::string source;
        GLuint shader = 0;
    };
    // The links below pick stages by position: 0 and 3 are the vertex shaders, and tile variant v
    // is at 4 + v. A stage added in between shifts them.
    std::vector<Stage> stages = {
        {GL_VERTEX_SHADER, "quadVertex", ShaderSources::quadVertex},
        {GL_FRAGMENT_SHADER, "frameFragment", ShaderSources::frameFragment},
        {GL_FRAGMENT_SHADER, "cursorFragment", ShaderSources::cursorFragment},
        {GL_VERTEX_SHADER, "tileVertex", ShaderSources::tileVertex},
    };
    for (std::size_t variant = 0; variant < tileVariants; ++variant) {
        stages.push_back({GL_FRAGMENT_SHADER, "tileFragment", tileSource(variant)});
    }
    bool compiled = true;
    for (Stage& stage : stages) {
        stage.shader = compile(gl, stage.kind, stage.name, stage.source.c_str(), error);
        if (stage.shader == 0) {
            compiled = false;
            // Stages after the failed one keep shader 0, which the clean-up skips.
            break;
        }
    }
    bool linked = compiled;
    if (linked) {
        made.frame = link(gl, stages[0].shader, stages[1].shader, "frame", error);
        // Skipped when the frame program failed, so that the error keeps that first message; the
        // cursor then stays 0, and one test covers both programs.
        made.cursor = made.frame == 0 ? 0 : link(gl, stages[0].shader, stages[2].shader, "cursor", error);
        linked = made.cursor != 0;
        for (std::size_t variant = 0; linked && variant < tileVariants; ++variant) {
            made.tiles[variant] = link(gl, stages[3].shader, stages[4 + variant].shader, "tiles", error);
            linked = made.tiles[variant] != 0;
        }
    }
    for (const Stage& stage : stages) {
        if (stage.shader != 0) {
            gl.glDeleteShader(stage.shader);
        }
    }
    if (!linked) {
        // Deletes the programs that did link before the failure; those still 0 are passed over.
        made.release(gl);
        return error;
    }
    out = made;
    return std::nullopt;
}

// Sets each deleted name to 0, so a second call finds nothing to delete.
void GlPrograms::release(QOpenGLFunctions_3_3_Core& gl) {
    for (GLuint* program : {&frame, &cursor}) {
        if (*program != 0) {
            gl.glDeleteProgram(*program);
            *program = 0;
        }
    }
    for (GLuint& program : tiles) {
        if (program != 0) {
            gl.glDeleteProgram(program);
            program = 0;
        }
    }
}

} // namespace kestrova
